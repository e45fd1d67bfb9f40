#include "fs/fat/fat_reader_base.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "fs/common/free_runs.h"
#include "fs/common/stream_range.h"
#include "fs/fat/cluster_use.h"
#include "fs/fat/fat_names.h"

namespace mudlark {
namespace {

// A directory never holds more than 65536 slots.
constexpr std::uint64_t kMaxDirectoryBytes = 65536 * 32;
// Largest single read when copying file data.
constexpr std::uint64_t kCopyBlock = 4 << 20;

std::string dateTimeText(std::uint16_t date, std::uint16_t time) {
    return formatDateText((date >> 9) + 1980, (date >> 5) & 0x0F, date & 0x1F, time >> 11,
                          (time >> 5) & 0x3F);
}

}  // namespace

// ---------------------------------------------------------------- scan

bool FatReaderBase::scan(const ScanOptions& options, ScanObserver& observer, ScanControl& control) {
    beginScan(options);
    advFatSector_ = options.fatSector;
    advSectorsPerCluster_ = options.sectorsPerCluster;
    entries.clear();
    names_.clear();
    fat_.clear();
    clusterUse_.clear();
    claimsSettled_ = false;
    lost_.clear();
    live_.clear();
    deleted_.clear();
    formatted_ = options.formatted;
    advanced_ = options.mode == ScanMode::Advanced;
    fatKnown_ = false;
    if (!view_.valid()) {
        failure = notInFormatText();
        return false;
    }
    const bool ok = advanced_ ? advancedScan(observer, control) : standardScan(observer, control);
    dirBuf_.clear();
    dirBuf_.shrink_to_fit();
    dirRead_.clear();
    dirRead_.shrink_to_fit();
    return ok;
}

bool FatReaderBase::readBootSector() {
    std::uint8_t sector[512] = {};
    boot_.reset();
    if (!view_.read(0, sector, sizeof sector)) return false;
    auto g = fatGeometry(Bytes(sector, sizeof sector));
    if (!g || !acceptsKind(g->kind)) return false;
    boot_ = g;
    return true;
}

bool FatReaderBase::freeRanges(std::vector<ByteRange>& out) const {
    out.clear();
    if (!fatKnown_ || clusterBytes_ == 0) return false;
    // The boot sector may claim more clusters than the volume or the source holds.
    const std::uint64_t end = std::min(volumeBytes_, view_.size());
    std::uint64_t runStart = 0, runLength = 0;
    for (std::uint32_t c = 2; c < fat_.clusterLimit(); ++c) {
        const std::uint64_t pos = clusterPosition(c);
        if (pos >= end) break;
        if (fat_.entry(c) == 0) {
            if (runLength == 0) runStart = pos;
            ++runLength;
        } else if (runLength) {
            appendFreeRun(out, runStart, runLength, clusterBytes_);
            runLength = 0;
        }
    }
    appendFreeRun(out, runStart, runLength, clusterBytes_);
    clipFreeRanges(out, end);
    return true;
}

void FatReaderBase::startEntries(bool withOrphan) {
    FatEntry root;
    root.attributes = 0x10;
    setName(root, "DUMMY ENTRY");
    entries.push_back(root);
    if (withOrphan) {
        FatEntry orphan;
        orphan.attributes = 0x10;
        setName(orphan, "ORPHAN ENTRY");
        entries.push_back(orphan);
    }
}

void FatReaderBase::setName(FatEntry& e, std::string_view name) {
    std::uint32_t offset = 0;
    if (name.size() > UINT16_MAX || !names_.add(name, offset)) return;
    e.nameOffset = offset;
    e.nameLength = std::uint16_t(name.size());
}

bool FatReaderBase::standardScan(ScanObserver& observer, ScanControl& control) {
    if (!readBootSector()) {
        failure = notInFormatText();
        return false;
    }
    const FatGeometry& g = *boot_;
    volumeBytes_ = g.volumeBytes();
    clusterBytes_ = g.bytesPerCluster();
    dataStart_ = g.dataStart;
    rootStart_ = g.kind == FatKind::Fat32 ? 0 : g.rootStart;
    rootSize_ = g.kind == FatKind::Fat32 ? 0 : g.rootSize;
    rootCluster_ = g.rootCluster;
    const unsigned bits = g.kind == FatKind::Fat12 ? 12 : g.kind == FatKind::Fat16 ? 16 : 32;
    // No more clusters than the source holds (a cut image, a hostile cluster count).
    std::uint64_t limit = std::uint64_t(g.clusterCount) + 2;
    if (view_.size() > dataStart_)
        limit = std::min(limit, (view_.size() - dataStart_) / clusterBytes_ + 3);
    else
        limit = 2;
    fat_.reset(&view_, g.fatStart, bits, std::uint32_t(limit), g.fatBytes);
    clusterLimit_ = fat_.clusterLimit();
    fatKnown_ = true;

    observer.setStatus(findingText());
    startEntries(false);
    dirRead_.assign((std::size_t(clusterLimit_) + 63) / 64, 0);
    if (rootSize_ > 0)
        readRootArea();
    else
        readClusterDirectory({0, rootCluster_, false});
    walkDirectories(control);
    observer.setStatus("maintaining tree Structure in vector...");
    linkEntries(observer);
    observer.setStatus("Creating Tree Structure....");
    char text[48];
    std::snprintf(text, sizeof text, "filling entry =%d in tree ", int(entries.size() - 1));
    observer.setStatus(text);
    observer.setStatus("Tree Structure Created.");
    if (rootSize_ > 0) {  // the FAT16 worker ends its progress bar at 100 of 100
        observer.setRange(0, 100);
        observer.setPosition(100);
    }
    return true;
}

// Reads the folders waiting on the stacks: live folders first, so that a deleted folder
// never claims the clusters of a live one; then each deleted folder with what no folder read
// before it holds. A stopped scan keeps the records met so far.
void FatReaderBase::walkDirectories(ScanControl& control) {
    while (!control.poll()) {
        DirJob job;
        if (!live_.empty()) {
            job = live_.back();
            live_.pop_back();
        } else if (!deleted_.empty()) {
            job = deleted_.back();
            deleted_.pop_back();
        } else {
            break;
        }
        readClusterDirectory(job);
    }
    live_.clear();
    deleted_.clear();
}

bool FatReaderBase::markDirectoryCluster(std::uint32_t c) {
    std::uint64_t& word = dirRead_[c / 64];
    const std::uint64_t bit = std::uint64_t(1) << (c % 64);
    if (word & bit) return false;
    word |= bit;
    return true;
}

void FatReaderBase::readRootArea() {
    const std::uint64_t size = std::min(rootSize_, kMaxDirectoryBytes);
    dirBuf_.assign(std::size_t(size), 0);
    dirClusters_.clear();
    view_.read(rootStart_, dirBuf_.data(), std::size_t(size));
    parseDirectory(dirBuf_.size(), 0, true);
}

void FatReaderBase::readClusterDirectory(const DirJob& job) {
    if (job.cluster < 2 || job.cluster >= clusterLimit_ || clusterBytes_ == 0) return;
    // A folder whose first cluster was read already (a cycle back to an ancestor, or two
    // entries sharing a cluster) gets no children a second time.
    if (!markDirectoryCluster(job.cluster)) return;
    dirClusters_.clear();
    dirClusters_.push_back(job.cluster);
    // The chain of a deleted folder is gone (and its clusters may belong to others now);
    // on a formatted drive the table describes only the new root directory.
    if ((!formatted_ || job.folder == 0) && !job.deleted) {
        const std::uint64_t maxClusters =
            std::max<std::uint64_t>(1, kMaxDirectoryBytes / clusterBytes_);
        chain_.clear();
        fat_.collectChain(job.cluster, chain_, maxClusters);
        for (std::size_t i = 1; i < chain_.size(); ++i) {
            if (!markDirectoryCluster(chain_[i])) break;
            dirClusters_.push_back(chain_[i]);
        }
    }
    dirBuf_.assign(std::size_t(dirClusters_.size() * clusterBytes_), 0);
    // One read per run of consecutive clusters.
    std::size_t i = 0;
    while (i < dirClusters_.size()) {
        std::size_t j = i + 1;
        while (j < dirClusters_.size() && dirClusters_[j] == dirClusters_[j - 1] + 1) ++j;
        view_.read(clusterPosition(dirClusters_[i]), &dirBuf_[i * clusterBytes_],
                   std::uint32_t((j - i) * clusterBytes_));
        i = j;
    }
    const bool isRoot = job.folder == 0;
    // A sub-folder's first cluster starts with its "." entry; otherwise the cluster holds
    // something else now and the folder keeps no children.
    if (!isRoot && dirBuf_[0] != '.') return;
    parseDirectory(dirBuf_.size(), job.folder, isRoot);
}

std::uint64_t FatReaderBase::slotPosition(std::size_t off) const {
    if (dirClusters_.empty()) return rootStart_ + off;
    return clusterPosition(dirClusters_[off / clusterBytes_]) + off % clusterBytes_;
}

void FatReaderBase::parseDirectory(std::size_t length, std::uint32_t parent, bool isRoot) {
    const std::size_t liveMark = live_.size(), deletedMark = deleted_.size();
    bool pending = false, lfnDeleted = false;
    std::uint8_t lfnSum = 0;
    for (std::size_t o = 0; o + 32 <= length; o += 32) {
        const std::uint8_t* s = &dirBuf_[o];
        const std::uint8_t b0 = s[0], attr = s[11];
        if (b0 == 0x00) {
            pending = false;
            if (zeroSlotEndsCluster() && !isRoot && !dirClusters_.empty())
                o = (o / clusterBytes_ + 1) * clusterBytes_ - 32;
            continue;
        }
        if (advanced_ && isProcessedSlot(slotPosition(o))) {
            pending = false;
            continue;
        }
        if (isLongNameAttribute(attr)) {
            // A run of long-name slots with one checksum, last piece first.
            std::size_t n = 1;
            while (n < 20 && o + 32 * (n + 1) <= length) {
                const std::uint8_t* t = s + 32 * n;
                if (t[0] == 0 || !isLongNameAttribute(t[11]) || t[13] != s[13]) break;
                if (advanced_) isProcessedSlot(slotPosition(o + 32 * n));
                ++n;
            }
            lfn_.clear();
            for (std::size_t k = n; k-- > 0;) appendLongNamePiece(s + 32 * k, lfn_);
            finishLongName(lfn_);
            lfnDeleted = b0 == 0xE5;
            lfnSum = s[13];
            pending = !lfn_.empty();
            o += 32 * (n - 1);
            continue;
        }
        if (isVolumeLabelAttribute(attr) || b0 == '.') {  // labels and the dot entries
            pending = false;
            continue;
        }
        if (entries.size() >= std::size_t(INT32_MAX)) break;
        FatEntry e = decodeSlot(s);
        // A live short slot takes only a long name whose checksum is its own: stale slots
        // of a deleted name must not rename a later entry. A deleted slot lost its first
        // byte, so its checksum cannot be checked.
        const bool useLong = pending && (b0 == 0xE5 || lfnSum == shortNameChecksum(s));
        const std::string name = useLong ? utf16ToUtf8(lfn_) : formatShortName(s, s[12]);
        e.isDeleted = (b0 == 0xE5 || (useLong && lfnDeleted)) ? 1 : 0;
        pending = false;
        appendEntry(e, name, parent);
    }
    // The stacks pop from the back: keep the folders in the order they were met.
    std::reverse(live_.begin() + std::ptrdiff_t(liveMark), live_.end());
    std::reverse(deleted_.begin() + std::ptrdiff_t(deletedMark), deleted_.end());
}

FatEntry FatReaderBase::decodeSlot(const std::uint8_t* s) {
    FatEntry e;
    e.attributes = s[11];
    e.createTimeTenths = s[13];
    e.createTime = le16(s + 14);
    e.createDate = le16(s + 16);
    e.accessDate = le16(s + 18);
    e.firstClusterHigh = le16(s + 20);
    e.writeTime = le16(s + 22);
    e.writeDate = le16(s + 24);
    e.firstClusterLow = le16(s + 26);
    e.fileSize = le32(s + 28);
    return e;
}

// Appends a record; a folder is queued for reading (live and deleted folders apart).
void FatReaderBase::appendEntry(FatEntry& e, const std::string& name, std::uint32_t parent) {
    setName(e, name);
    e.parentIndex = parent;
    const auto self = std::uint32_t(entries.size());
    entries.push_back(e);
    if (isFolderAttribute(e.attributes)) {
        const std::uint32_t c = e.firstCluster();
        if (c >= 2 && c < clusterLimit_)
            (e.isDeleted ? deleted_ : live_).push_back({self, c, e.isDeleted != 0});
    }
}

void FatReaderBase::linkEntries(ScanObserver& observer) {
    const std::size_t n = entries.size();
    observer.setRange(0, 1000);
    std::vector<std::int32_t> last(n, -1);
    for (std::size_t i = 0; i < n; ++i) {
        entries[i].firstChild = -1;
        entries[i].nextSibling = -1;
    }
    for (std::size_t i = 1; i < n; ++i) {
        const std::uint32_t p = entries[i].parentIndex;
        if (p >= n || p == i) continue;
        if (entries[p].firstChild < 0)
            entries[p].firstChild = std::int32_t(i);
        else
            entries[std::size_t(last[p])].nextSibling = std::int32_t(i);
        last[p] = std::int32_t(i);
        if ((i & 0xFFF) == 0) observer.setPosition(std::int64_t(double(i) / double(n) * 1000));
    }
    observer.setPosition(1000);
}

// ---------------------------------------------------------------- the tree and the list

std::string FatReaderBase::entryName(std::size_t index) const {
    if (index >= entries.size()) return {};
    const FatEntry& e = entries[index];
    return std::string(names_.get(e.nameOffset, e.nameLength));
}

void FatReaderBase::children(NodeId node, std::vector<NodeId>& out) const {
    if (node < 0 || std::size_t(node) >= entries.size()) return;
    // Children always have higher indices than their folder: the walk cannot loop.
    for (std::int32_t c = entries[std::size_t(node)].firstChild; c > node;
         c = entries[std::size_t(c)].nextSibling)
        out.push_back(c);
}

NodeInfo FatReaderBase::info(NodeId node) const {
    NodeInfo i;
    if (node < 0 || std::size_t(node) >= entries.size()) return i;
    const FatEntry& e = entries[std::size_t(node)];
    i.name = node == 0 ? options_.rootName : entryName(std::size_t(node));
    i.kind = node == 0 || isFolderAttribute(e.attributes) ? NodeKind::Folder : NodeKind::File;
    i.deleted = e.isDeleted != 0;
    i.size = i.kind == NodeKind::File ? e.fileSize : 0;
    return i;
}

EntryTexts FatReaderBase::formatEntryTimes(NodeId node) const {
    EntryTexts t;
    if (node < 0 || std::size_t(node) >= entries.size()) return t;
    const FatEntry& e = entries[std::size_t(node)];
    t.created = dateTimeText(e.createDate, e.createTime);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d/%02d/%d ", (e.accessDate >> 5) & 0x0F, e.accessDate & 0x1F,
                  (e.accessDate >> 9) + 1980);
    t.accessed = buf;
    t.modified = dateTimeText(e.writeDate, e.writeTime);
    t.attributes = attributeText(node);
    return t;
}

std::string FatReaderBase::attributeText(NodeId node) const {
    std::string a;
    if (node < 0 || std::size_t(node) >= entries.size()) return a;
    const std::uint8_t bits = entries[std::size_t(node)].attributes;
    if (bits & 0x01) a += "-R";
    if (bits & 0x02) a += "-H";
    if (bits & 0x04) a += "-S";
    if (bits & 0x20) a += "-A";
    return a;
}

FileTimes FatReaderBase::fileTimes(NodeId node) const {
    FileTimes t;
    if (node <= 0 || std::size_t(node) >= entries.size()) return t;
    const FatEntry& e = entries[std::size_t(node)];
    if (node == NodeId(kOrphanIndex) && advanced_) return t;
    t.created = fromDosDateTime(e.createDate, e.createTime);
    t.modified = fromDosDateTime(e.writeDate, e.writeTime);
    t.accessed = fromDosDateTime(e.accessDate, 0);
    return t;
}

void FatReaderBase::renameNode(NodeId node, const std::string& name) {
    if (node <= 0 || std::size_t(node) >= entries.size() || name.empty()) return;
    FatEntry& e = entries[std::size_t(node)];
    setName(e, name);
}

// ---------------------------------------------------------------- file data

// Which clusters the FAT marks in use now (any entry but 0), read once after a scan.
const ClusterUse& FatReaderBase::clusterUse() {
    if (clusterUse_.empty() && fatKnown_) {
        const std::uint32_t limit = fat_.clusterLimit();
        clusterUse_.reset(limit);
        for (std::uint32_t c = 2; c < limit; ++c)
            if (fat_.entry(c) != 0) clusterUse_.markUsed(c);
    }
    return clusterUse_;
}

// The clusters of a file and what they are worth:
// - a live file: its chain in the FAT (Damaged when the chain is shorter than the file);
// - a deleted file, whose chain was cleared: its first cluster, then the clusters free now,
//   stepping over those of live files (Overwritten when its first cluster is in use or the
//   volume ends first, else Recovered);
// - a drive declared formatted: consecutive clusters from the first on;
// - without a FAT (an advanced scan without one): consecutive clusters, which nothing checks.
// False when nothing can be read.
bool FatReaderBase::planData(std::size_t index, Plan& plan) {
    const FatEntry& e = entries[index];
    plan.runs.clear();
    plan.reason.clear();
    plan.why.clear();
    plan.verdict = Condition::Intact;
    const bool deleted = e.isDeleted != 0;
    if (e.fileSize == 0) {
        if (deleted) {
            plan.verdict = Condition::NoData;
            plan.why = "nothing left to read: its size is 0";
        }
        return true;
    }
    if (clusterBytes_ == 0) {
        plan.reason = "the volume has not been scanned";
        plan.verdict = Condition::Damaged;
        plan.why = plan.reason;
        return false;
    }
    const std::uint64_t needed = (std::uint64_t(e.fileSize) + clusterBytes_ - 1) / clusterBytes_;
    const std::uint32_t first = e.firstCluster();
    if (first < 2 || first >= clusterLimit_) {
        plan.reason = "its first cluster (" + std::to_string(first) + ") lies outside the volume";
        plan.verdict = deleted ? Condition::NoData : Condition::Damaged;
        plan.why = deleted ? "nothing left to read: " + plan.reason : plan.reason;
        return false;
    }
    auto addRun = [&plan](std::uint32_t c, std::uint64_t count) {
        plan.runs.push_back({c, std::uint32_t(count)});
    };
    // A file the FAT no longer holds (one left in a deleted folder with its own slot
    // unmarked) is read as a deleted one.
    const bool chainGone =
        !deleted && !formatted_ && fatKnown_ && needed > 1 && fat_.entry(first) == 0;
    if ((deleted || chainGone) && !formatted_ && fatKnown_) {
        const ClusterUse::Taken t = clusterUse().takeDeleted(first, needed, addRun);
        if (t.reachedEnd) plan.reason = "the volume ends before the end of the file";
        if (t.firstInUse || t.reachedEnd) {
            plan.verdict = Condition::Overwritten;
            plan.why = t.firstInUse ? "its first cluster belongs to another file now"
                                    : "the free clusters after it end with the volume";
        } else if (deleted && lostToLaterFile(index)) {
            plan.verdict = Condition::Overwritten;
            plan.why = "a file deleted after it was written over its clusters";
        } else {
            plan.verdict = Condition::Recovered;
        }
        return true;
    }
    bool contiguous = formatted_ || deleted;
    if (!contiguous) {
        chain_.clear();
        const ChainEnd end = fat_.collectChain(first, chain_, needed);
        if (chain_.empty() || (end == ChainEnd::Free && chain_.size() == 1 && needed > 1)) {
            contiguous = true;
            if (fatKnown_) {
                plan.verdict = Condition::Damaged;
                plan.why = "the FAT marks its first cluster free: read as consecutive clusters";
            }
        } else {
            for (std::uint32_t c : chain_) {
                if (!plan.runs.empty() && plan.runs.back().first + plan.runs.back().count == c)
                    ++plan.runs.back().count;
                else
                    plan.runs.push_back({c, 1});
            }
            if (chain_.size() < needed) {
                switch (end) {
                    case ChainEnd::Cycle:
                        plan.reason = "its cluster chain loops";
                        break;
                    case ChainEnd::OutOfRange:
                        plan.reason = "its cluster chain leaves the volume";
                        break;
                    case ChainEnd::Bad:
                        plan.reason = "its cluster chain meets a bad cluster";
                        break;
                    default:
                        plan.reason = "its cluster chain ends before the file's size";
                        break;
                }
                plan.verdict = Condition::Damaged;
                plan.why = plan.reason;
            }
        }
    }
    if (contiguous) {
        const std::uint64_t avail = clusterLimit_ - first;
        const std::uint64_t count = std::min(needed, avail);
        plan.runs.push_back({first, std::uint32_t(count)});
        if (count < needed) plan.reason = "the volume ends before the end of the file";
        if (!fatKnown_ && (deleted || needed > 1)) {
            // Nothing says which clusters are free or whose they are.
            plan.verdict = Condition::Overwritten;
            plan.why = "no FAT to check its clusters against: read as consecutive clusters";
        } else if (deleted) {
            // A formatted drive: the new FAT says what is in use now.
            const ClusterUse& use = clusterUse();
            const std::uint32_t firstUsed = use.next(first, true);
            const bool clean = firstUsed >= first + count && count == needed;
            plan.verdict = clean ? Condition::Recovered : Condition::Overwritten;
            if (!clean)
                plan.why = count < needed ? "the volume ends before the end of the file"
                                          : "part of its clusters belong to other files now";
        } else if (count < needed && plan.verdict == Condition::Intact) {
            plan.verdict = Condition::Damaged;
            plan.why = plan.reason;
        }
    }
    return true;
}

// Which deleted records lost clusters to a deleted record written after them: every deleted
// file's clusters as planData takes them (a deleted folder's first cluster), compared by
// creation time (the write time when there is none). Built once after a scan.
bool FatReaderBase::lostToLaterFile(std::size_t index) {
    if (!claimsSettled_) {
        claimsSettled_ = true;
        lost_.assign(entries.size(), 0);
        std::vector<ClusterClaim> claims;
        const ClusterUse& use = clusterUse();
        for (std::size_t i = 1; i < entries.size(); ++i) {
            const FatEntry& e = entries[i];
            const std::uint32_t first = e.firstCluster();
            // A file whose first cluster is in use again still held the free clusters
            // after it.
            if (!e.isDeleted || first < 2 || first >= clusterLimit_) continue;
            const bool hasCreate = e.createDate != 0;
            const std::uint64_t stamp =
                hasCreate ? (std::uint64_t(e.createDate) << 24 | std::uint64_t(e.createTime) << 8 |
                             e.createTimeTenths)
                          : (std::uint64_t(e.writeDate) << 24 | std::uint64_t(e.writeTime) << 8);
            const auto owner = std::uint32_t(i);
            if (isFolderAttribute(e.attributes)) {
                claims.push_back({first, 1, owner, stamp});
                continue;
            }
            if (e.fileSize == 0) continue;
            const std::uint64_t needed =
                (std::uint64_t(e.fileSize) + clusterBytes_ - 1) / clusterBytes_;
            use.takeDeleted(first, needed, [&](std::uint32_t c, std::uint64_t n) {
                claims.push_back({c, n, owner, stamp});
            });
        }
        settleClaims(claims, lost_);
    }
    return index < lost_.size() && lost_[index] != 0;
}

Condition FatReaderBase::condition(NodeId node, std::string* why) {
    if (node <= 0 || std::size_t(node) >= entries.size() ||
        isFolderAttribute(entries[std::size_t(node)].attributes))
        return Condition::Intact;
    planData(std::size_t(node), plan_);
    if (why) *why = plan_.why;
    return plan_.verdict;
}

bool FatReaderBase::dataRanges(NodeId node, std::vector<ByteRange>& out) {
    out.clear();
    if (node <= 0 || std::size_t(node) >= entries.size()) return false;
    if (!planData(std::size_t(node), plan_)) return true;
    std::uint64_t left = entries[std::size_t(node)].fileSize;
    for (const Run& r : plan_.runs) {
        if (left == 0) break;
        const std::uint64_t bytes = std::min(std::uint64_t(r.count) * clusterBytes_, left);
        out.push_back({clusterPosition(r.first), bytes});
        left -= bytes;
    }
    return true;
}

SaveResult FatReaderBase::readFile(NodeId node, ByteSink& sink) {
    SaveResult res;
    if (node <= 0 || std::size_t(node) >= entries.size() ||
        isFolderAttribute(entries[std::size_t(node)].attributes)) {
        res.status = SaveResult::Status::Failed;
        res.reason = "not a file";
        return res;
    }
    const FatEntry& e = entries[std::size_t(node)];
    if (!planData(std::size_t(node), plan_)) {
        res.status = SaveResult::Status::Failed;
        res.reason = plan_.reason;
        return res;
    }
    const std::vector<Run>& runs = plan_.runs;
    std::string reason = plan_.reason;
    const std::uint64_t start = sink.total;
    std::uint64_t remaining = e.fileSize;
    bool ok = true;
    for (const Run& r : runs) {
        if (remaining == 0) break;
        const std::uint64_t bytes = std::min(std::uint64_t(r.count) * clusterBytes_, remaining);
        if (!streamVolumeRange(view_, clusterPosition(r.first), bytes, sink, ioBuffer_)) {
            ok = false;
            break;
        }
        remaining -= bytes;
    }
    res.bytesWritten = sink.total - start;
    if (!ok && !sink.full()) {
        res.status = SaveResult::Status::Failed;
        res.reason = "write failed: " + sink.error;
        return res;
    }
    if (reason.empty() && sink.unreadableRanges > 0) reason = sink.firstProblem;
    if (!reason.empty() || (remaining > 0 && !sink.full())) {
        res.status = SaveResult::Status::Damaged;
        res.reason = reason.empty() ? "short data" : reason;
    }
    return res;
}

}  // namespace mudlark
