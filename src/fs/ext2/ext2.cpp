#include "fs/ext2/ext2.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "base/walk_guard.h"
#include "fs/common/free_runs.h"
#include "fs/common/stream_range.h"

namespace mudlark {

using namespace ext;

namespace {

constexpr std::uint32_t kNoSlot = UINT32_MAX;
constexpr std::size_t kReadChunk = std::size_t(1) << 20;  // 1 MiB pieces
// Extent-tree nodes visited for one file at most (besides the visited set).
constexpr std::uint64_t kMaxExtentNodes = 1u << 20;

std::string groupText(const char* format, std::uint64_t a, std::uint64_t b) {
    char buf[96];
    std::snprintf(buf, sizeof buf, format, (long long)a, (long long)b);
    return buf;
}

bool validUtf8(std::string_view s) {
    std::size_t i = 0;
    // Most names are ASCII: eight bytes at a time while no byte has its top bit set.
    while (i + 8 <= s.size()) {
        std::uint64_t w;
        std::memcpy(&w, s.data() + i, 8);
        if (w & 0x8080808080808080ull) break;
        i += 8;
    }
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        std::size_t n;
        if (c < 0x80)
            n = 0;
        else if (c >= 0xC2 && c <= 0xDF)
            n = 1;
        else if (c >= 0xE0 && c <= 0xEF)
            n = 2;
        else if (c >= 0xF0 && c <= 0xF4)
            n = 3;
        else
            return false;
        if (n > s.size() - i - 1) return false;
        for (std::size_t k = 1; k <= n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += n + 1;
    }
    return true;
}

// Node kind by the type bits of a mode.
NodeKind kindOfMode(std::uint16_t mode) {
    switch (mode & kTypeMask) {
        case kTypeDir:
            return NodeKind::Folder;
        case kTypeFile:
        case kTypeLink:
            return NodeKind::File;
        default:
            return NodeKind::Other;
    }
}

// The mode type a directory entry's file-type byte stands for.
std::uint16_t modeOfFileType(std::uint8_t t) {
    switch (t) {
        case 1:
            return kTypeFile;
        case 2:
            return kTypeDir;
        case 3:
            return 0x2000;
        case 4:
            return 0x6000;
        case 5:
            return 0x1000;
        case 6:
            return 0xC000;
        case 7:
            return kTypeLink;
        default:
            return 0;
    }
}

// Whether the inode still describes where its data lies.
bool holdsBlockList(const Inode& n) {
    if (n.flags & kFlagExtents) {
        auto h = decodeExtentHeader(Bytes(n.block.data(), n.block.size()));
        return h && h->entries > 0;
    }
    if (n.flags & kFlagInlineData) return true;
    for (std::size_t i = 0; i < 60; i += 4)
        if (le32(n.block.data() + i) != 0) return true;
    return false;
}

bool isFastSymlink(const Inode& n) {
    return n.type() == kTypeLink && !(n.flags & (kFlagExtents | kFlagInlineData)) && n.size < 60;
}

}  // namespace

// ---------------------------------------------------------------- reading

bool ext2Class::readVolume(std::uint64_t offset, void* dst, std::size_t n) const {
    return view_.read(offset, dst, n);  // failures are zeros in dst and go to the error target
}

const ext2Class::InodeMeta* ext2Class::inode(std::uint32_t number) const {
    if (number == 0 || number > inodeSlot_.size()) return nullptr;
    const std::uint32_t s = inodeSlot_[number - 1];
    return s == kNoSlot ? nullptr : &inodes_[s];
}

bool ext2Class::readInodeRaw(std::uint32_t number, std::vector<std::uint8_t>& raw) const {
    if (number == 0 || number > sb_.inodesCount) return false;
    const std::uint32_t g = (number - 1) / sb_.inodesPerGroup;
    const std::uint64_t index = (number - 1) % sb_.inodesPerGroup;
    if (g >= groups_.size() || !groupRead_[g]) return false;
    const std::uint64_t table = groups_[g].inodeTable;
    if (table == 0 || !blockInVolume(table)) return false;
    raw.resize(sb_.inodeSize);
    return readVolume(table * sb_.blockSize + index * sb_.inodeSize, raw.data(), raw.size());
}

std::optional<Inode> ext2Class::readInode(std::uint32_t number) const {
    std::vector<std::uint8_t> raw;
    if (!readInodeRaw(number, raw)) return std::nullopt;
    return decodeInode(raw);
}

const ext2Class::InodeMeta* ext2Class::entryInode(const InodeEntry& e) const {
    if (e.state &
        (InodeEntry::kReused | InodeEntry::kNoInode | InodeEntry::kNoNumber | InodeEntry::kVirtual))
        return nullptr;
    return inode(e.inodeNumber());
}

// ---------------------------------------------------------------- scan

bool ext2Class::scan(const ScanOptions& /*options*/, ScanObserver& observer, ScanControl& control) {
    entries_.clear();
    names_.clear();
    inodes_.clear();
    dirBlocks_.clear();
    inodeSlot_.clear();
    groups_.clear();
    scanned_ = false;
    if (!findSuperblock()) {
        failure = "No ext2/ext3/ext4 superblock was found on the volume";
        return false;
    }
    if (!readGroupDescriptors()) {
        failure = "The group descriptors of the ext volume could not be read";
        return false;
    }
    readInodeTables(observer, control);
    walkDirectories(observer, control);
    scanned_ = true;
    observer.setStatus("filling root entries in  tree....");
    return true;
}

bool ext2Class::findSuperblock() {
    std::vector<std::uint8_t> sb(1024);
    auto tryAt = [&](std::uint64_t pos) {
        // Quiet: a backup position beyond a small volume is no read error.
        if (!view_.readQuiet(pos, sb.data(), sb.size())) return false;
        auto s = decodeSuperblock(sb);
        if (!s) return false;
        sb_ = *s;
        superblockByte_ = pos;
        return true;
    };
    if (tryAt(kSuperOffset)) return true;
    // The primary copy is damaged: the backups in groups 1, 3, 5, ... lie at the start of
    // their group; group 1 starts at block 8 x block size (+1 with 1 KiB blocks), assuming
    // the default group size of each block size.
    for (std::uint32_t log = 0; log <= 6; ++log) {
        const std::uint64_t bs = 1024u << log;
        for (std::uint64_t g : {1u, 3u, 5u, 7u, 9u}) {
            const std::uint64_t block = g * bs * 8 + (bs == 1024 ? 1 : 0);
            if (tryAt(block * bs) && sb_.blockSize == bs && sb_.blockGroupNr == g) return true;
        }
    }
    return false;
}

bool ext2Class::readGroupDescriptors() {
    const std::size_t descSize = sb_.has64bit() ? sb_.descSize : 32;
    const std::uint64_t bytes = std::uint64_t(sb_.groupCount) * descSize;
    // The table cannot be larger than a group of blocks (the format keeps it there).
    if (bytes > std::uint64_t(sb_.blocksPerGroup) * sb_.blockSize) return false;
    const std::uint64_t at = sb_.descriptorBlock(superblockByte_) * sb_.blockSize;
    std::vector<std::uint8_t> table(static_cast<std::size_t>(bytes));
    if (!readVolume(at, table.data(), table.size())) return false;
    groups_.reserve(sb_.groupCount);
    for (std::uint32_t g = 0; g < sb_.groupCount; ++g) {
        auto d = decodeGroupDesc(table, g, sb_);
        groups_.push_back(d ? *d : GroupDesc{});
    }
    return true;
}

void ext2Class::readInodeTables(ScanObserver& observer, ScanControl& control) {
    const std::uint32_t ipg = sb_.inodesPerGroup;
    const std::uint32_t isz = sb_.inodeSize;
    inodeSlot_.assign(sb_.inodesCount, kNoSlot);
    groupRead_.assign(sb_.groupCount, false);
    observer.setRange(0, sb_.groupCount);
    const std::size_t perChunk = std::max<std::size_t>(1, kReadChunk / isz);
    buf_.resize(perChunk * isz);
    // Room for every inode the groups may hold in use, so the records are never moved.
    std::uint64_t expected = 0;
    for (std::uint32_t g = 0; g < sb_.groupCount; ++g) {
        const std::uint64_t first = std::uint64_t(g) * ipg;
        if (first >= sb_.inodesCount) break;
        std::uint64_t count = std::min<std::uint64_t>(ipg, sb_.inodesCount - first);
        if (sb_.hasGroupChecksums())
            count = (groups_[g].flags & kGroupInodeUninit)
                        ? 0
                        : count - std::min<std::uint64_t>(count, groups_[g].itableUnused);
        expected += count;
    }
    inodes_.reserve(std::size_t(std::min<std::uint64_t>(
        expected, sb_.inodesCount - std::min(sb_.inodesCount, sb_.freeInodes) + 1024)));
    for (std::uint32_t g = 0; g < sb_.groupCount; ++g) {
        if (control.poll()) break;
        if ((g & 63) == 0 || g + 1 == sb_.groupCount) {
            observer.setStatus(groupText("parsing group %lld  of %lld ", g + 1, sb_.groupCount));
            observer.setPosition(g + 1);
        }
        const std::uint64_t firstInode = std::uint64_t(g) * ipg;  // 0-based
        if (firstInode >= sb_.inodesCount) break;
        std::uint64_t count = std::min<std::uint64_t>(ipg, sb_.inodesCount - firstInode);
        const GroupDesc& d = groups_[g];
        // Groups the file system never used (checksummed descriptors say so) hold nothing.
        if (sb_.hasGroupChecksums()) {
            if (d.flags & kGroupInodeUninit) {
                groupRead_[g] = true;
                continue;
            }
            count -= std::min<std::uint64_t>(count, d.itableUnused);
        }
        const std::uint64_t tableBytes = std::uint64_t(ipg) * isz;
        if (d.inodeTable == 0 ||
            !blockInVolume(d.inodeTable, (tableBytes + sb_.blockSize - 1) / sb_.blockSize))
            continue;  // the group's inodes stay unread; later groups keep their numbers
        bool ok = true;
        for (std::uint64_t i = 0; i < count; i += perChunk) {
            const std::uint64_t n = std::min<std::uint64_t>(perChunk, count - i);
            if (!readVolume(d.inodeTable * sb_.blockSize + i * isz, buf_.data(),
                            std::size_t(n * isz))) {
                ok = false;
                continue;
            }
            for (std::uint64_t k = 0; k < n; ++k) {
                const std::uint8_t* raw = buf_.data() + k * isz;
                // Never-used inodes are all zeros where it matters: skipped undecoded.
                if (le16(raw) == 0 && le16(raw + 26) == 0 && le32(raw + 20) == 0 &&
                    le32(raw + 12) == 0)
                    continue;
                const Inode node = decodeInode(Bytes(raw, isz));
                if (node.isEmpty()) continue;
                inodeSlot_[firstInode + i + k] = std::uint32_t(inodes_.size());
                InodeMeta& m = inodes_.emplace_back();
                m.atime = node.atime;
                m.ctime = node.ctime;
                m.mtime = node.mtime;
                m.crtime = node.crtime;
                m.atimeNs = node.atimeNs;
                m.ctimeNs = node.ctimeNs;
                m.mtimeNs = node.mtimeNs;
                m.crtimeNs = node.crtimeNs;
                m.size = node.size;
                m.flags = node.flags;
                m.mode = node.mode;
                m.hasCrtime = node.hasCrtime;
                // Only a deleted name asks whether its inode still lists blocks.
                m.live = node.linksCount != 0 && node.dtime == 0;
                m.holdsBlocks = m.live || holdsBlockList(node);
                if (node.isDir()) {
                    m.dirBlock = std::uint32_t(dirBlocks_.size());
                    dirBlocks_.push_back(node.block);
                }
            }
        }
        groupRead_[g] = ok;
    }
}

std::int32_t ext2Class::addEntry(std::int32_t parent, const DirEntry& d, bool deleted) {
    InodeEntry e;
    e.nameOffset = std::uint32_t(names_.size());
    if (validUtf8(d.name)) {
        names_.append(d.name);
    } else {
        names_ += cp1252ToUtf8(d.name);
    }
    e.nameLength = std::uint32_t(names_.size() - e.nameOffset);
    e.inodeIndex = d.inode - 1;  // inode 0 (no inode) wraps to ~0
    e.parentIndex = parent;
    e.fileType = d.fileType;
    if (deleted) e.state |= InodeEntry::kDeleted;
    const InodeMeta* n = inode(d.inode);
    const std::uint16_t typed = modeOfFileType(d.fileType);
    if (d.inode == 0) {
        e.state |= InodeEntry::kNoNumber;
        e.mode = typed;
    } else if (!n) {
        const std::uint32_t g = (d.inode - 1) / sb_.inodesPerGroup;
        if (g < groupRead_.size() && !groupRead_[g]) e.state |= InodeEntry::kNoInode;
        e.mode = typed;
    } else if (deleted && typed != 0 && n->type() != 0 && n->type() != typed) {
        // The inode was given to a file of another kind after this name was deleted.
        e.state |= InodeEntry::kReused;
        e.mode = typed;
    } else {
        e.mode = n->mode != 0 ? n->mode : typed;
        e.size = n->size;
        if (deleted && (n->type() == kTypeFile || n->type() == kTypeDir || n->type() == 0) &&
            !n->holdsBlocks) {
            e.state |= InodeEntry::kCleared;
            e.size = 0;
        }
    }
    if ((e.mode & kTypeMask) == 0 && typed != 0) e.mode = typed;
    const std::int32_t idx = std::int32_t(entries_.size());
    entries_.push_back(e);
    lastChild_.push_back(-1);
    linkChild(parent, idx);
    return idx;
}

void ext2Class::linkChild(std::int32_t parent, std::int32_t child) {
    InodeEntry& p = entries_[std::size_t(parent)];
    if (p.firstChild < 0) {
        p.firstChild = child;
    } else {
        entries_[std::size_t(lastChild_[std::size_t(parent)])].nextSibling = child;
    }
    lastChild_[std::size_t(parent)] = child;
}

void ext2Class::walkDirectories(ScanObserver& observer, ScanControl& control) {
    entries_.clear();
    lastChild_.clear();
    InodeEntry root;
    root.inodeIndex = kRootInode - 1;
    root.mode = kTypeDir;
    if (const InodeMeta* n = inode(kRootInode)) {
        root.mode = n->mode;
        root.size = n->size;
    }
    entries_.push_back(root);
    lastChild_.push_back(-1);
    // Every name needs a record: room for about one per inode in use, so the records, the
    // chain tails and the name store are not moved while they grow.
    entries_.reserve(inodes_.size() + 1024);
    lastChild_.reserve(inodes_.size() + 1024);
    names_.reserve(inodes_.size() * 24);
    dirVisited_.assign(sb_.inodesCount, 0);
    dirVisited_[kRootInode - 1] = 1;

    std::vector<std::int32_t> liveQueue{0}, deletedFolders;
    std::size_t liveDone = 0, deletedDone = 0;
    const std::uint64_t total = sb_.inodesCount;
    observer.setRange(0, std::int64_t(total));
    drainFolders(liveQueue, liveDone, deletedFolders, deletedDone, observer, control);
    if (!control.poll())
        addOrphans(liveQueue, liveDone, deletedFolders, deletedDone, observer, control);
    observer.setStatus(groupText("parsed inode entry %lld  of %lld ", total, total));
    observer.setPosition(std::int64_t(total));
    lastChild_.clear();
    lastChild_.shrink_to_fit();
}

void ext2Class::drainFolders(std::vector<std::int32_t>& liveQueue, std::size_t& liveDone,
                             std::vector<std::int32_t>& deletedFolders, std::size_t& deletedDone,
                             ScanObserver& observer, ScanControl& control) {
    const std::uint64_t total = sb_.inodesCount;
    // Live folders first, so a deleted name whose inode now holds a live folder does not take
    // that folder's contents; then the deleted folders whose inode still lists blocks.
    while (liveDone < liveQueue.size()) {
        if (control.poll()) return;
        const std::int32_t dir = liveQueue[liveDone++];
        if ((liveDone & 255) == 1) {
            const std::uint64_t at = entries_[std::size_t(dir)].inodeNumber();
            observer.setStatus(groupText("parsing inode entry %lld  of %lld ", at, total));
            observer.setPosition(std::int64_t(at));
        }
        walkDirectory(dir, false, liveQueue, deletedFolders);
    }
    while (deletedDone < deletedFolders.size()) {
        if (control.poll()) return;
        const std::int32_t dir = deletedFolders[deletedDone++];
        std::uint8_t& seen = dirVisited_[entries_[std::size_t(dir)].inodeIndex];
        if (seen) continue;
        seen = 1;
        walkDirectory(dir, true, liveQueue, deletedFolders);
    }
}

std::uint32_t ext2Class::folderParent(std::uint32_t number) const {
    const InodeMeta* m = inode(number);
    if (!m || m->type() != kTypeDir || m->dirBlock >= dirBlocks_.size()) return 0;
    const auto& area = dirBlocks_[m->dirBlock];
    if (m->flags & kFlagInlineData) return le32(area.data());  // an inline folder starts with it
    Inode n;
    n.mode = m->mode;
    n.size = m->size;
    n.flags = m->flags;
    n.block = area;
    std::vector<Run> runs;
    std::string problem;
    mapBlocks(n, 1, runs, problem);
    if (runs.empty() || runs[0].logical != 0 || !blockInVolume(runs[0].physical)) return 0;
    std::vector<std::uint8_t> block(sb_.blockSize);
    if (!readVolume(runs[0].physical * sb_.blockSize, block.data(), block.size())) return 0;
    auto dot = decodeDirEntry(block, 0, sb_.hasFileType());
    if (!dot || dot->name != ".") return 0;
    auto dotdot = decodeDirEntry(block, dot->recLen, sb_.hasFileType());
    return dotdot && dotdot->name == ".." ? dotdot->inode : 0;
}

// Inodes that hold a file (live, or deleted with their block list intact) but that no name
// found by the walk reaches: a damaged folder block, a name overwritten after deletion, a file
// still open when it was unlinked. They are listed under ORPHAN_ENTRY as "OrphanFile-<inode>";
// an orphan folder is walked, so its contents keep their names below it.
void ext2Class::addOrphans(std::vector<std::int32_t>& liveQueue, std::size_t& liveDone,
                           std::vector<std::int32_t>& deletedFolders, std::size_t& deletedDone,
                           ScanObserver& observer, ScanControl& control) {
    const std::uint32_t count = sb_.inodesCount;
    std::vector<std::uint8_t> reached(count, 0);
    std::size_t marked = 0;
    auto markReached = [&] {
        for (; marked < entries_.size(); ++marked) {
            const InodeEntry& e = entries_[marked];
            if (e.state & (InodeEntry::kNoNumber | InodeEntry::kReused | InodeEntry::kVirtual))
                continue;
            if (e.inodeIndex < count) reached[e.inodeIndex] = 1;
        }
    };
    markReached();
    const std::uint32_t first = std::max<std::uint32_t>(sb_.firstInode, kRootInode + 1);
    auto candidate = [&](std::uint32_t number) {
        if (number < first || number > count || reached[number - 1]) return false;
        const InodeMeta* m = inode(number);
        return m && m->type() != 0 && m->holdsBlocks;
    };
    std::int32_t orphanFolder = -1;
    auto addOrphan = [&](std::uint32_t number) {
        if (orphanFolder < 0) {
            InodeEntry f;
            f.nameOffset = std::uint32_t(names_.size());
            names_ += kOrphanFolder;
            f.nameLength = std::uint32_t(names_.size() - f.nameOffset);
            f.inodeIndex = UINT32_MAX;
            f.mode = kTypeDir;
            f.state = InodeEntry::kVirtual;
            orphanFolder = std::int32_t(entries_.size());
            entries_.push_back(f);
            lastChild_.push_back(-1);
            linkChild(0, orphanFolder);
        }
        const InodeMeta* m = inode(number);
        const std::string name = "OrphanFile-" + std::to_string(number);
        DirEntry d;
        d.inode = number;
        d.name = name;
        const std::int32_t child = addEntry(orphanFolder, d, !m->live);
        reached[number - 1] = 1;
        if (m->type() == kTypeDir && !dirVisited_[number - 1]) {
            if (m->live) {
                dirVisited_[number - 1] = 1;
                liveQueue.push_back(child);
            } else {
                deletedFolders.push_back(child);  // its names are listed as deleted
            }
            drainFolders(liveQueue, liveDone, deletedFolders, deletedDone, observer, control);
            markReached();
        }
    };
    // First the orphan folders whose parent is no orphan folder itself (the tops of lost
    // subtrees), so that the folders below them are listed in place; then whatever is still
    // unreached, in inode order.
    std::vector<std::uint32_t> folders;
    for (std::uint32_t number = first; number <= count; ++number)
        if (candidate(number) && inode(number)->type() == kTypeDir) folders.push_back(number);
    for (std::uint32_t number : folders) {
        if (control.poll()) return;
        if (!candidate(number)) continue;
        const std::uint32_t parent = folderParent(number);
        if (parent != number && std::binary_search(folders.begin(), folders.end(), parent))
            continue;
        addOrphan(number);
    }
    for (std::uint32_t number = first; number <= count; ++number) {
        if ((number & 0xFFFF) == 0 && control.poll()) return;
        if (candidate(number)) addOrphan(number);
    }
}

void ext2Class::walkInlineDirectory(std::int32_t dirEntry, bool deletedFolder,
                                    std::vector<std::int32_t>& liveQueue,
                                    std::vector<std::int32_t>& deletedFolders) {
    // i_block holds the parent's inode number and then entries up to its 60th byte; the
    // "system.data" attribute holds more entries when the folder outgrew that.
    std::vector<std::uint8_t> raw;
    if (!readInodeRaw(entries_[std::size_t(dirEntry)].inodeNumber(), raw) || raw.size() < 100)
        return;
    const Bytes head = Bytes(raw).subspan(40 + 4, 56);
    parseDirBlock(head, dirEntry, deletedFolder, false, false, liveQueue, deletedFolders);
    const Bytes tail = inlineDataTail(raw);
    if (!tail.empty())
        parseDirBlock(tail, dirEntry, deletedFolder, false, false, liveQueue, deletedFolders);
    if (!deletedFolder) dropRepeatedNames(dirEntry);
}

void ext2Class::walkDirectory(std::int32_t dirEntry, bool deletedFolder,
                              std::vector<std::int32_t>& liveQueue,
                              std::vector<std::int32_t>& deletedFolders) {
    const InodeEntry& e = entries_[std::size_t(dirEntry)];
    if (e.state &
        (InodeEntry::kCleared | InodeEntry::kReused | InodeEntry::kNoInode | InodeEntry::kNoNumber))
        return;
    const InodeMeta* meta = inode(e.inodeNumber());
    if (!meta || meta->type() != kTypeDir || meta->dirBlock >= dirBlocks_.size()) return;
    if (meta->flags & kFlagInlineData) {
        walkInlineDirectory(dirEntry, deletedFolder, liveQueue, deletedFolders);
        return;
    }
    Inode dirInode;
    dirInode.mode = meta->mode;
    dirInode.size = meta->size;
    dirInode.flags = meta->flags;
    dirInode.block = dirBlocks_[meta->dirBlock];
    const Inode* n = &dirInode;
    const std::uint64_t bs = sb_.blockSize;
    const std::uint64_t limit = std::min<std::uint64_t>((n->size + bs - 1) / bs, sb_.blocksCount);
    std::vector<Run> runs;
    std::string problem;
    mapBlocks(*n, limit, runs, problem);
    const bool htree = (n->flags & kFlagIndex) != 0;
    const std::size_t chunkBlocks = std::max<std::size_t>(1, kReadChunk / bs);
    std::vector<std::uint8_t> buf;
    for (const Run& r : runs) {
        if (r.unwritten || !blockInVolume(r.physical, r.count)) continue;
        for (std::uint64_t i = 0; i < r.count; i += chunkBlocks) {
            const std::size_t nb = std::size_t(std::min<std::uint64_t>(chunkBlocks, r.count - i));
            buf.resize(nb * bs);
            if (!readVolume((r.physical + i) * bs, buf.data(), buf.size())) continue;
            for (std::size_t k = 0; k < nb; ++k) {
                const bool first = r.logical + i + k == 0;
                parseDirBlock(Bytes(buf.data() + k * bs, bs), dirEntry, deletedFolder, first, htree,
                              liveQueue, deletedFolders);
            }
        }
    }
    if (!deletedFolder) dropRepeatedNames(dirEntry);
}

// An htree folder that splits a leaf block moves half its names to a new block and leaves
// their old records in the slack of the first: a name found there that repeats a live name of
// the same folder (same name, same inode) is that live file, not a deleted one, and is taken
// out of the folder's chain.
void ext2Class::dropRepeatedNames(std::int32_t dirEntry) {
    auto nameOf = [this](const InodeEntry& e) {
        return std::string_view(names_).substr(e.nameOffset, e.nameLength);
    };
    auto key = [&](const InodeEntry& e) {
        return std::hash<std::string_view>{}(nameOf(e)) * 31 + e.inodeIndex;
    };
    std::unordered_map<std::uint64_t, std::int32_t> live;
    bool anyDeleted = false;
    for (std::int32_t c = entries_[std::size_t(dirEntry)].firstChild; c >= 0;
         c = entries_[std::size_t(c)].nextSibling) {
        const InodeEntry& e = entries_[std::size_t(c)];
        if (e.deleted())
            anyDeleted = true;
        else
            live.emplace(key(e), c);
    }
    if (live.empty() || !anyDeleted) return;
    std::int32_t prev = -1;
    for (std::int32_t c = entries_[std::size_t(dirEntry)].firstChild; c >= 0;) {
        InodeEntry& e = entries_[std::size_t(c)];
        const std::int32_t next = e.nextSibling;
        bool repeat = false;
        if (e.deleted()) {
            auto it = live.find(key(e));
            repeat = it != live.end() &&
                     entries_[std::size_t(it->second)].inodeIndex == e.inodeIndex &&
                     nameOf(entries_[std::size_t(it->second)]) == nameOf(e);
        }
        if (repeat) {
            e.nextSibling = -1;
            e.parentIndex = -1;  // reached from nowhere
            if (prev < 0)
                entries_[std::size_t(dirEntry)].firstChild = next;
            else
                entries_[std::size_t(prev)].nextSibling = next;
        } else {
            prev = c;
        }
        c = next;
    }
    lastChild_[std::size_t(dirEntry)] = prev;
}

void ext2Class::parseDirBlock(Bytes block, std::int32_t dirEntry, bool deletedFolder,
                              bool rootBlock, bool htree, std::vector<std::int32_t>& liveQueue,
                              std::vector<std::int32_t>& deletedFolders) {
    const bool fileType = sb_.hasFileType();
    if (htree && !rootBlock && isHtreeNode(block, sb_.hasMetadataCsum())) return;
    std::size_t off = 0;
    while (off < block.size()) {
        auto d = decodeDirEntry(block, off, fileType);
        if (!d) {
            // A broken record: the chain is lost from here; names left in the rest of the
            // block are still listed, as deleted entries.
            scanSlack(block, off, block.size(), dirEntry, deletedFolders);
            return;
        }
        // The checksum tail of a leaf block.
        if (d->inode == 0 && d->nameLen == 0 && d->recLen == 12 && d->fileType == 0xDE) return;
        const bool dot = d->name == "." || d->name == "..";
        bool slackAllowed = true;
        if (dot) {
            // The first block of an htree folder keeps its index root in the slack of "..".
            if (htree && rootBlock && d->name == "..") slackAllowed = false;
        } else if (d->inode != 0 && d->inode <= sb_.inodesCount && d->nameLen > 0) {
            const std::int32_t child = addEntry(dirEntry, *d, deletedFolder);
            const InodeEntry& c = entries_[std::size_t(child)];
            if ((c.mode & kTypeMask) == kTypeDir) {
                std::uint8_t& seen = dirVisited_[c.inodeIndex];
                if (deletedFolder) {
                    deletedFolders.push_back(child);
                } else if (!seen) {
                    seen = 1;
                    liveQueue.push_back(child);
                }
            }
        } else if (d->inode == 0 && plausibleName(d->name) && d->fileType <= 7) {
            // A deleted first record of a block: the file system cleared its inode number
            // instead of merging it into a predecessor. The name is listed; its data cannot
            // be found from it.
            addEntry(dirEntry, *d, true);
        }
        if (slackAllowed) {
            const std::size_t used = d->nameLen == 0 ? 8 : dirEntrySpace(d->nameLen);
            if (d->recLen > used)
                scanSlack(block, off + used, off + d->recLen, dirEntry, deletedFolders);
        }
        off += d->recLen;
    }
}

void ext2Class::scanSlack(Bytes block, std::size_t from, std::size_t to, std::int32_t dirEntry,
                          std::vector<std::int32_t>& deletedFolders) {
    const bool fileType = sb_.hasFileType();
    std::size_t p = (from + 3) & ~std::size_t(3);
    while (p + 9 <= to) {
        const std::uint8_t* q = block.data() + p;
        const std::uint32_t ino = le32(q);
        const std::uint32_t rec = le16(q + 4);
        const std::uint32_t nameLen = fileType ? q[6] : le16(q + 6);
        const std::uint8_t ft = fileType ? q[7] : 0;
        const bool shape = ino != 0 && ino <= sb_.inodesCount && nameLen > 0 &&
                           8 + nameLen <= to - p && rec >= 8 + nameLen && (rec & 3) == 0 &&
                           rec <= block.size() - p && ft <= 7;
        if (shape) {
            DirEntry d;
            d.inode = ino;
            d.recLen = rec;
            d.nameLen = std::uint16_t(nameLen);
            d.fileType = ft;
            d.name = std::string_view(reinterpret_cast<const char*>(q + 8), nameLen);
            if (plausibleName(d.name) && d.name != "." && d.name != "..") {
                const std::int32_t child = addEntry(dirEntry, d, true);
                if ((entries_[std::size_t(child)].mode & kTypeMask) == kTypeDir)
                    deletedFolders.push_back(child);
                p += dirEntrySpace(nameLen);
                continue;
            }
        }
        p += 4;
    }
}

// ---------------------------------------------------------------- block maps

bool ext2Class::mapBlocks(const Inode& n, std::uint64_t blockLimit, std::vector<Run>& runs,
                          std::string& problem) const {
    runs.clear();
    if (blockLimit == 0) return true;
    if (n.flags & kFlagExtents) {
        Bytes root(n.block.data(), n.block.size());
        auto h = decodeExtentHeader(root);
        if (!h) {
            problem = "its extent tree has no valid root";
            return false;
        }
        std::vector<std::uint64_t> seen;
        std::uint64_t budget = kMaxExtentNodes;
        mapExtents(root, h->depth, blockLimit, runs, problem, seen, budget);
        std::sort(runs.begin(), runs.end(),
                  [](const Run& a, const Run& b) { return a.logical < b.logical; });
        // Overlapping extents of a damaged tree: the first one wins.
        std::vector<Run> clean;
        std::uint64_t next = 0;
        for (Run r : runs) {
            if (r.logical + r.count <= next) continue;
            if (r.logical < next) {
                const std::uint64_t cut = next - r.logical;
                r.logical += cut;
                r.physical += cut;
                r.count -= cut;
                if (problem.empty()) problem = "its extents overlap";
            }
            next = r.logical + r.count;
            clean.push_back(r);
        }
        runs.swap(clean);
        return problem.empty();
    }
    std::uint64_t logical = 0;
    for (int i = 0; i < 12 && logical < blockLimit; ++i, ++logical) {
        const std::uint32_t b = le32(n.block.data() + 4 * i);
        if (b == 0) continue;
        if (!runs.empty() && !runs.back().unwritten &&
            runs.back().logical + runs.back().count == logical &&
            runs.back().physical + runs.back().count == b)
            ++runs.back().count;
        else
            runs.push_back({logical, b, 1, false});
    }
    const std::uint64_t per = sb_.blockSize / 4;
    for (int level = 1; level <= 3 && logical < blockLimit; ++level) {
        const std::uint32_t b = le32(n.block.data() + 4 * (11 + level));
        if (b == 0) {
            // A hole as large as the whole level.
            std::uint64_t span = 1;
            for (int k = 0; k < level; ++k) span *= per;
            logical += span;
            continue;
        }
        mapIndirect(b, level, logical, blockLimit, runs, problem);
    }
    return problem.empty();
}

void ext2Class::mapIndirect(std::uint64_t block, int level, std::uint64_t& logical,
                            std::uint64_t blockLimit, std::vector<Run>& runs,
                            std::string& problem) const {
    const std::uint64_t per = sb_.blockSize / 4;
    std::uint64_t span = 1;  // logical blocks one entry covers
    for (int k = 1; k < level; ++k) span *= per;
    if (!blockInVolume(block)) {
        if (problem.empty()) problem = "an indirect block lies outside the volume";
        logical += span * per;
        return;
    }
    std::vector<std::uint8_t> buf(sb_.blockSize);
    if (!readVolume(block * sb_.blockSize, buf.data(), buf.size())) {
        if (problem.empty()) problem = "an indirect block could not be read";
        logical += span * per;
        return;
    }
    for (std::uint64_t i = 0; i < per && logical < blockLimit; ++i) {
        const std::uint32_t b = le32(buf.data() + 4 * i);
        if (b == 0) {
            logical += span;  // a hole
            continue;
        }
        if (level > 1) {
            mapIndirect(b, level - 1, logical, blockLimit, runs, problem);
            continue;
        }
        if (!runs.empty() && runs.back().logical + runs.back().count == logical &&
            runs.back().physical + runs.back().count == b)
            ++runs.back().count;
        else
            runs.push_back({logical, b, 1, false});
        ++logical;
    }
}

void ext2Class::mapExtents(Bytes node, int depth, std::uint64_t blockLimit, std::vector<Run>& runs,
                           std::string& problem, std::vector<std::uint64_t>& seen,
                           std::uint64_t& budget) const {
    auto h = decodeExtentHeader(node);
    if (!h || h->depth != depth) {
        if (problem.empty()) problem = "an extent tree node is damaged";
        return;
    }
    if (depth == 0) {
        for (std::uint16_t i = 0; i < h->entries; ++i) {
            const Extent x = decodeExtent(node, i);
            if (x.length == 0 || x.logical >= blockLimit) continue;
            const std::uint64_t count = std::min<std::uint64_t>(x.length, blockLimit - x.logical);
            runs.push_back({x.logical, x.physical, count, x.unwritten});
        }
        return;
    }
    std::vector<std::uint8_t> buf(sb_.blockSize);
    for (std::uint16_t i = 0; i < h->entries; ++i) {
        const ExtentIndex x = decodeExtentIndex(node, i);
        if (x.logical >= blockLimit) continue;
        if (budget == 0 || !blockInVolume(x.child)) {
            if (problem.empty()) problem = "an extent tree node lies outside the volume";
            continue;
        }
        if (std::find(seen.begin(), seen.end(), x.child) != seen.end()) {
            if (problem.empty()) problem = "its extent tree loops";
            continue;
        }
        seen.push_back(x.child);
        --budget;
        if (!readVolume(x.child * sb_.blockSize, buf.data(), buf.size())) {
            if (problem.empty()) problem = "an extent tree node could not be read";
            continue;
        }
        mapExtents(Bytes(buf.data(), buf.size()), depth - 1, blockLimit, runs, problem, seen,
                   budget);
    }
}

// ---------------------------------------------------------------- the tree

void ext2Class::children(NodeId node, std::vector<NodeId>& out) const {
    out.clear();
    if (!valid(node)) return;
    WalkGuard guard(entries_.size());
    for (std::int32_t c = entries_[std::size_t(node)].firstChild;
         c >= 0 && std::size_t(c) < entries_.size(); c = entries_[std::size_t(c)].nextSibling) {
        if (!guard.step()) break;
        out.push_back(c);
    }
}

void ext2Class::renameNode(NodeId node, const std::string& name) {
    if (!valid(node) || node == 0) return;
    InodeEntry& e = entries_[std::size_t(node)];
    e.nameOffset = std::uint32_t(names_.size());
    e.nameLength = std::uint32_t(name.size());
    names_ += name;
}

std::string ext2Class::entryName(NodeId node) const {
    if (!valid(node)) return {};
    const InodeEntry& e = entries_[std::size_t(node)];
    return names_.substr(e.nameOffset, e.nameLength);
}

NodeInfo ext2Class::info(NodeId node) const {
    NodeInfo i;
    if (!valid(node)) return i;
    const InodeEntry& e = entries_[std::size_t(node)];
    i.name = node == 0 ? std::string() : entryName(node);
    i.kind = node == 0 ? NodeKind::Folder : kindOfMode(e.mode);
    i.deleted = e.deleted();
    i.size = i.kind == NodeKind::Folder ? 0 : e.size;
    return i;
}

EntryTexts ext2Class::formatEntryTimes(NodeId node) const {
    EntryTexts t;
    if (!valid(node)) return t;
    const InodeEntry& e = entries_[std::size_t(node)];
    if (const InodeMeta* n = entryInode(e)) {
        t.created = formatDateText(toLocalTm(n->hasCrtime ? n->crtime : n->ctime));
        t.accessed = formatDateText(toLocalTm(n->atime));
        t.modified = formatDateText(toLocalTm(n->mtime));
    }
    t.attributes = attributeText(node);
    return t;
}

std::string ext2Class::attributeText(NodeId node) const {
    if (!valid(node)) return {};
    static const char letters[9][3] = {{'-', 'O', 'E'}, {'-', 'O', 'W'}, {'-', 'O', 'R'},
                                       {'-', 'G', 'E'}, {'-', 'G', 'W'}, {'-', 'G', 'R'},
                                       {'-', 'U', 'E'}, {'-', 'U', 'W'}, {'-', 'U', 'R'}};
    const std::uint16_t mode = entries_[std::size_t(node)].mode;
    char t[27];
    std::size_t n = 0;
    for (int b = 0; b < 9; ++b) {
        if (!(mode & (1u << b))) continue;
        std::memcpy(t + n, letters[b], 3);
        n += 3;
    }
    return std::string(t, n);
}

FileTimes ext2Class::fileTimes(NodeId node) const {
    FileTimes t;
    if (!valid(node)) return t;
    const InodeMeta* n = entryInode(entries_[std::size_t(node)]);
    if (!n) return t;
    t.created = n->hasCrtime ? Timestamp{n->crtime, n->crtimeNs} : Timestamp{n->ctime, n->ctimeNs};
    t.accessed = Timestamp{n->atime, n->atimeNs};
    t.modified = Timestamp{n->mtime, n->mtimeNs};
    return t;
}

// ---------------------------------------------------------------- file data

SaveResult ext2Class::readFile(NodeId node, ByteSink& sink) {
    SaveResult res;
    auto fail = [&](std::string why) {
        res.status = SaveResult::Status::Failed;
        res.reason = std::move(why);
        return res;
    };
    if (!valid(node) || node == 0) return fail("not a file");
    const InodeEntry& e = entries_[std::size_t(node)];
    if (kindOfMode(e.mode) != NodeKind::File) return fail("not a file");
    if (e.state & InodeEntry::kNoInode) return fail("its inode could not be read");
    if (e.state & InodeEntry::kNoNumber)
        return fail(
            "the file system cleared the inode number of its name when it was deleted; "
            "only carving can find its data");
    if (e.state & InodeEntry::kReused)
        return fail("its inode was given to another file after it was deleted");
    if (e.state & InodeEntry::kCleared)
        return fail(
            "the file system cleared its inode's block list when it was deleted; "
            "only carving can find its data");
    if (!inode(e.inodeNumber())) return fail("its inode is unused");
    std::vector<std::uint8_t> raw;
    if (!readInodeRaw(e.inodeNumber(), raw)) return fail("its inode could not be read");
    const Inode whole = decodeInode(raw);
    const Inode* n = &whole;
    const std::uint64_t size = n->size;
    const std::uint64_t bs = sb_.blockSize;
    auto give = [&](const std::uint8_t* p, std::size_t len) {
        if (!sink.write(p, len)) return false;
        res.bytesWritten += len;
        return true;
    };
    if (isFastSymlink(*n)) {
        if (!give(n->block.data(), std::size_t(size))) return fail(sink.error);
        return res;
    }
    if (n->flags & kFlagInlineData) {
        // The first 60 bytes lie in i_block, the rest in the "system.data" attribute.
        const std::size_t here = std::size_t(std::min<std::uint64_t>(size, 60));
        if (!give(n->block.data(), here)) return fail(sink.error);
        if (size > here) {
            const Bytes tail = inlineDataTail(raw);
            const std::size_t more = std::size_t(std::min<std::uint64_t>(size - here, tail.size()));
            if (more && !give(tail.data(), more)) return fail(sink.error);
            if (here + more < size) {
                res.status = SaveResult::Status::Damaged;
                res.reason = "its inline data is shorter than its size";
            }
        }
        return res;
    }
    const std::uint64_t blocks = (size + bs - 1) / bs;
    std::vector<Run> runs;
    std::string problem;
    mapBlocks(*n, blocks, runs, problem);
    std::uint64_t pos = 0;  // bytes given so far
    std::vector<std::uint8_t> buf;
    auto holeTo = [&](std::uint64_t end) {
        end = std::min(end, size);
        if (end <= pos) return true;
        if (!sink.zeros(end - pos)) return false;
        res.bytesWritten += end - pos;
        pos = end;
        return true;
    };
    const std::uint64_t unreadableBefore = sink.unreadableRanges;
    for (const Run& r : runs) {
        if (sink.full()) break;
        if (!holeTo(r.logical * bs)) return fail(sink.error);
        const std::uint64_t end = std::min(size, (r.logical + r.count) * bs);
        if (end <= pos) continue;
        if (r.unwritten) {
            if (!holeTo(end)) return fail(sink.error);
            continue;
        }
        // Bytes of blocks beyond the volume go to the sink as unreadable.
        const std::uint64_t from = (r.physical + (pos / bs - r.logical)) * bs + pos % bs;
        const std::uint64_t before = sink.total;
        if (!streamVolumeRange(view_, from, end - pos, sink, buf) && !sink.full())
            return fail(sink.error);
        res.bytesWritten += sink.total - before;
        pos = end;
        if (!blockInVolume(r.physical, r.count) && problem.empty())
            problem = "its blocks lie outside the volume";
    }
    if (problem.empty() && sink.unreadableRanges > unreadableBefore) problem = sink.firstProblem;
    if (!sink.full() && !holeTo(size)) return fail(sink.error);
    if (!problem.empty()) {
        res.status = SaveResult::Status::Damaged;
        res.reason = problem;
    }
    return res;
}

// ---------------------------------------------------------------- free space

bool ext2Class::freeRanges(std::vector<ByteRange>& out) const {
    out.clear();
    if (!scanned_) return false;
    const std::uint64_t bs = sb_.blockSize;
    std::vector<std::uint8_t> bitmap(bs);
    for (std::uint32_t g = 0; g < sb_.groupCount; ++g) {
        const GroupDesc& d = groups_[g];
        // An uninitialised bitmap is computed by the kernel from the group's metadata; such a
        // group is left out rather than guessed.
        if (sb_.hasGroupChecksums() && (d.flags & kGroupBlockUninit)) continue;
        if (d.blockBitmap == 0 || !blockInVolume(d.blockBitmap)) continue;
        if (!readVolume(d.blockBitmap * bs, bitmap.data(), bitmap.size())) continue;
        const std::uint64_t first = sb_.firstDataBlock + std::uint64_t(g) * sb_.blocksPerGroup;
        const std::uint64_t count =
            std::min<std::uint64_t>(sb_.blocksPerGroup, sb_.blocksCount - first);
        appendClearBitRuns(out, bitmap.data(), count, first * bs, bs);
    }
    clipFreeRanges(out, view_.size());
    return true;
}

// ---------------------------------------------------------------- conditions

// A deleted name whose inode is gone, cleared or given to another file has nothing left to
// read; data kept inside the inode (inline data, a short link) comes with it; the blocks of
// any other deleted file are checked against the block bitmaps.
Condition ext2Class::condition(NodeId node, std::string* why) {
    if (!valid(node) || node == 0) return Condition::Intact;
    const InodeEntry& e = entries_[std::size_t(node)];
    if (kindOfMode(e.mode) != NodeKind::File) return Condition::Intact;
    const bool deleted = info(node).deleted;
    auto say = [why](Condition c, const char* text) {
        if (why) *why = text;
        return c;
    };
    const Condition lost = deleted ? Condition::NoData : Condition::Damaged;
    if (e.state & InodeEntry::kNoInode) return say(lost, "its inode could not be read");
    if (e.state & InodeEntry::kNoNumber)
        return say(lost,
                   "nothing left to read: the file system cleared the inode number of its name "
                   "when it was deleted; only carving can find its data");
    if (e.state & InodeEntry::kReused)
        return say(lost, "nothing left to read: its inode was given to another file");
    if (e.state & InodeEntry::kCleared)
        return say(lost,
                   "nothing left to read: the file system cleared its inode's block list when "
                   "it was deleted; only carving can find its data");
    if (!deleted) return Condition::Intact;
    std::vector<std::uint8_t> raw;
    if (!readInodeRaw(e.inodeNumber(), raw)) return say(lost, "its inode could not be read");
    const Inode n = decodeInode(raw);
    if (n.size > 0 && (isFastSymlink(n) || (n.flags & kFlagInlineData)))
        return Condition::Recovered;  // its bytes are in the inode itself
    return FsReader::condition(node, why);
}

bool ext2Class::dataRanges(NodeId node, std::vector<ByteRange>& out) {
    out.clear();
    if (!valid(node) || node == 0) return false;
    const InodeEntry& e = entries_[std::size_t(node)];
    std::vector<std::uint8_t> raw;
    if (!readInodeRaw(e.inodeNumber(), raw)) return false;
    const Inode n = decodeInode(raw);
    const std::uint64_t bs = sb_.blockSize;
    std::vector<Run> runs;
    std::string problem;
    mapBlocks(n, (n.size + bs - 1) / bs, runs, problem);
    for (const Run& r : runs) {
        if (r.unwritten) continue;
        const std::uint64_t end = std::min(n.size, (r.logical + r.count) * bs);
        if (end <= r.logical * bs) continue;
        out.push_back({r.physical * bs, end - r.logical * bs});
    }
    return true;
}

}  // namespace mudlark
