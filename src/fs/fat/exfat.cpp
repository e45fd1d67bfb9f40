#include "fs/fat/exfat.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

namespace mudlark {
namespace {

constexpr std::size_t kFatBlockEntries = (1 << 20) / 4;  // FAT entries per 1 MiB read
constexpr const char* kNotExFatText = "Selected Drive is not in exFat Format";

}  // namespace

// ---------------------------------------------------------------- common

bool Fat64Class::readVolume(std::uint64_t offset, void* dst, std::size_t n) const {
    return view().read(offset, dst, n);
}

void Fat64Class::resetState() {
    failure.clear();
    entries.clear();
    names_.clear();
    live_.clear();
    deleted_.clear();
    fat_.clear();
    fatLoaded_.clear();
    geo_ = ExFatGeometry{};
    clusterLimit_ = 0;
    bitmapCluster_ = 0;
    bitmapBytes_ = 0;
    bitmap_.clear();
    clusterUse_.clear();
    claimsSettled_ = false;
    lost_.clear();
    foundRoot_ = 0;
    scanned_ = false;
}

bool Fat64Class::scan(const ScanOptions& options, ScanObserver& observer, ScanControl& control) {
    resetState();
    beginScan(options);
    advanced_ = options.mode == ScanMode::Advanced;
    formatted_ = options.formatted;
    rootName_ = options.rootName;
    if (!view().valid()) {
        failure = kNotExFatText;
        return false;
    }
    const bool ok =
        advanced_ ? advancedScan(options, observer, control) : standardScan(observer, control);
    dirBuf_.clear();
    dirBuf_.shrink_to_fit();
    dirRead_.clear();
    dirRead_.shrink_to_fit();
    scanned_ = ok;
    return ok;
}

// The main boot sector, or when it is damaged the backup that starts 12 sectors further
// (for every sector size exFAT allows).
bool Fat64Class::loadBootSector(ExFatBoot& boot) {
    std::uint8_t sector[512];
    if (!readVolume(0, sector, sizeof sector)) std::memset(sector, 0, sizeof sector);
    boot = decodeExFatBoot(Bytes(sector, sizeof sector));
    if (boot.status == ExFatBootStatus::Ok) return true;
    for (unsigned shift = 9; shift <= 12; ++shift) {
        if (!view().readQuiet(std::uint64_t(12) << shift, sector, sizeof sector)) continue;
        ExFatBoot backup = decodeExFatBoot(Bytes(sector, sizeof sector));
        if (backup.status == ExFatBootStatus::Ok && backup.geometry.sectorShift == shift) {
            boot = backup;
            return true;
        }
    }
    return false;
}

void Fat64Class::startEntries(bool withOrphan) {
    ExFatEntry root;
    root.entryType = 0x85;
    root.attributes = kExFatDirectory;
    root.nameOffset = addName("DUMMY ENTRY");
    root.nameBytes = 11;
    entries.push_back(root);
    if (withOrphan) {
        ExFatEntry orphan = root;
        orphan.selfIndex = kOrphanIndex;
        orphan.nameOffset = addName("ORPHAN ENTRY");
        orphan.nameBytes = 12;
        entries.push_back(orphan);
    }
}

std::uint32_t Fat64Class::addName(const std::string& name) {
    const std::uint32_t off = std::uint32_t(names_.size());
    names_ += name;
    return off;
}

// Encodes a UTF-16 name straight into the name store (unpaired surrogates become U+FFFD).
void Fat64Class::setName(ExFatEntry& e, const std::u16string& name) {
    e.nameOffset = std::uint32_t(names_.size());
    for (std::size_t i = 0; i < name.size(); ++i) {
        std::uint32_t c = name[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < name.size() && name[i + 1] >= 0xDC00 &&
            name[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (name[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        appendUtf8(names_, c);
    }
    e.nameBytes = std::uint32_t(names_.size() - e.nameOffset);
}

// ---------------------------------------------------------------- FAT

std::uint32_t Fat64Class::fatEntry(std::uint32_t c) {
    if (c >= fat_.size()) return 0;
    const std::size_t block = c / kFatBlockEntries;
    if (!fatLoaded_[block]) {
        fatLoaded_[block] = 1;
        const std::size_t first = block * kFatBlockEntries;
        const std::size_t count = std::min(kFatBlockEntries, fat_.size() - first);
        std::vector<std::uint8_t> raw(count * 4);
        readVolume(geo_.fatStart + std::uint64_t(first) * 4, raw.data(), raw.size());
        for (std::size_t i = 0; i < count; ++i) fat_[first + i] = le32(&raw[i * 4]);
    }
    return fat_[c];
}

std::uint32_t Fat64Class::collectChain(std::uint32_t first, std::uint64_t maxClusters,
                                       std::vector<std::uint32_t>& out) {
    out.clear();
    if (first < 2 || first >= clusterLimit_) return 0;
    // A chain visits each cluster once: more links than clusters is a cycle.
    std::vector<std::uint64_t> seen;
    std::uint32_t c = first;
    while (out.size() < maxClusters) {
        if (c < 2 || c >= clusterLimit_) return c;  // end of chain, bad, free or outside
        if (out.size() >= 64) {
            if (seen.empty()) {
                seen.assign((clusterLimit_ + 63) / 64, 0);
                for (std::uint32_t k : out) seen[k / 64] |= std::uint64_t(1) << (k % 64);
            }
            std::uint64_t& w = seen[c / 64];
            const std::uint64_t bit = std::uint64_t(1) << (c % 64);
            if (w & bit) return c;
            w |= bit;
        } else if (std::find(out.begin(), out.end(), c) != out.end()) {
            return c;
        }
        out.push_back(c);
        c = fatEntry(c);
    }
    return kExFatEndOfChain;
}

bool Fat64Class::markDirectoryCluster(std::uint32_t c) {
    std::uint64_t& word = dirRead_[c / 64];
    const std::uint64_t bit = std::uint64_t(1) << (c % 64);
    if (word & bit) return false;
    word |= bit;
    return true;
}

// ---------------------------------------------------------------- standard scan

bool Fat64Class::standardScan(ScanObserver& observer, ScanControl& control) {
    ExFatBoot boot;
    if (!loadBootSector(boot)) {
        failure = boot.status == ExFatBootStatus::BadField ? boot.problem : kNotExFatText;
        return false;
    }
    geo_ = boot.geometry;
    // No cluster beyond what the source holds (a cut image, a hostile count).
    clusterLimit_ = geo_.clusterLimit();
    const std::uint64_t have = view().size();
    clusterLimit_ =
        have > geo_.heapStart
            ? std::min(clusterLimit_,
                       ((have - geo_.heapStart) >> (geo_.sectorShift + geo_.clusterShift)) + 3)
            : 2;
    fat_.assign(std::size_t(clusterLimit_), 0);
    fatLoaded_.assign(fat_.size() / kFatBlockEntries + 1, 0);
    if (geo_.rootCluster >= clusterLimit_) {
        failure = "error...";
        return false;
    }
    observer.setStatus("processing file and directory entries...");
    observer.setStatus("Finding Fat64 File And Directory entries recursively....");
    startEntries(false);
    dirRead_.assign(std::size_t((clusterLimit_ + 63) / 64), 0);
    live_.push_back({0, geo_.rootCluster, 0, false, false});
    walkDirectories(control);
    loadBitmap();
    linkEntries();
    observer.setStatus("creating tree Structure...");
    return true;
}

// Reads the folders waiting on the stacks: live folders first, so that a deleted folder never
// claims the clusters of a live one; then each deleted folder with what no folder read before
// it holds. A stopped scan keeps the records met so far.
void Fat64Class::walkDirectories(ScanControl& control) {
    std::vector<std::uint32_t> clusters;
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
        if (!directoryClusters(job, clusters) || !readClusters(clusters)) continue;
        parseDirectory(job);
    }
    live_.clear();
    deleted_.clear();
}

// The clusters of a folder: its chain in the FAT, or with "no FAT chain" DataLength bytes of
// consecutive clusters. Each cluster is read as a directory once, which ends cycles and keeps
// two folders from sharing entries. False when the first cluster was read already.
bool Fat64Class::directoryClusters(const DirJob& job, std::vector<std::uint32_t>& out) {
    out.clear();
    const std::uint64_t cb = geo_.bytesPerCluster();
    if (job.cluster < 2 || job.cluster >= clusterLimit_) return false;
    std::uint64_t wanted = job.length > 0
                               ? (std::min(job.length, kExFatMaxDirectoryBytes) + cb - 1) / cb
                               : std::max<std::uint64_t>(1, kExFatMaxDirectoryBytes / cb);
    // On a formatted drive the FAT describes only the new root: other folders are taken as
    // consecutive clusters.
    bool contiguous = job.noFatChain || (formatted_ && job.folder != 0);
    if (!contiguous) {
        collectChain(job.cluster, wanted, chain_);
        // A deleted folder whose chain was cleared: its clusters were consecutive or are lost;
        // consecutive is the better guess.
        if (job.deleted && chain_.size() == 1 && wanted > 1 && fatEntry(job.cluster) == 0)
            contiguous = true;
        else
            out = chain_;
    }
    if (contiguous) {
        const std::uint64_t n = std::min<std::uint64_t>(wanted, clusterLimit_ - job.cluster);
        for (std::uint64_t k = 0; k < n; ++k) out.push_back(std::uint32_t(job.cluster + k));
    }
    if (out.empty() || !markDirectoryCluster(out[0])) return false;
    for (std::size_t i = 1; i < out.size(); ++i) {
        if (!markDirectoryCluster(out[i])) {
            out.resize(i);
            break;
        }
    }
    return true;
}

// Reads the clusters into dirBuf_, one read per run of consecutive clusters.
bool Fat64Class::readClusters(const std::vector<std::uint32_t>& clusters) {
    const std::uint64_t cb = geo_.bytesPerCluster();
    dirBuf_.assign(std::size_t(clusters.size() * cb), 0);
    std::size_t i = 0;
    while (i < clusters.size()) {
        std::size_t j = i + 1;
        while (j < clusters.size() && clusters[j] == clusters[j - 1] + 1) ++j;
        readVolume(geo_.clusterPosition(clusters[i]), &dirBuf_[i * cb], std::size_t((j - i) * cb));
        i = j;
    }
    return !clusters.empty();
}

// Turns the entry sets of the directory in dirBuf_ into records. Sets that cross a cluster
// boundary are whole here, since the buffer holds the directory's clusters in chain order.
void Fat64Class::parseDirectory(const DirJob& job) {
    const Bytes dir(dirBuf_.data(), dirBuf_.size());
    const std::size_t liveMark = live_.size(), deletedMark = deleted_.size();
    const bool isRoot = job.folder == 0;
    for (std::size_t o = 0; o + 32 <= dir.size();) {
        const std::uint8_t type = dir[o];
        if (isRoot && type == 0x81 && bitmapCluster_ == 0) {
            // The allocation bitmap (the first one, or the active one of two).
            const bool second = (dir[o + 1] & 1) != 0;
            if (second == geo_.secondFatActive) {
                bitmapCluster_ = le32(&dir[o + 20]);
                bitmapBytes_ = le64(&dir[o + 24]);
            }
        }
        // The clusters of a deleted folder may hold other data by now: there only sets whose
        // reserved fields are clear count.
        if ((type & 0x7F) != 0x05 || (job.deleted && sweepEntrySet(dir, o) == 0)) {
            o += 32;
            continue;
        }
        ExFatEntry e;
        std::size_t slots = 1;
        decodeEntrySet(dir, o, e, name_, slots);
        if (entries.size() >= std::size_t(INT32_MAX) || names_.size() > 0xFFFF0000u) break;
        setName(e, name_);
        e.parentIndex = job.folder;
        e.selfIndex = std::uint32_t(entries.size());
        e.inDeletedFolder = job.deleted;
        entries.push_back(e);
        if (isExFatFolder(e.attributes) && e.firstCluster >= 2 && e.firstCluster < clusterLimit_) {
            const bool del = e.isDeleted();
            (del ? deleted_ : live_)
                .push_back({e.selfIndex, e.firstCluster, std::max<std::uint64_t>(e.dataLength, 1),
                            e.noFatChain(), del});
        }
        o += 32 * slots;
    }
    // The stacks pop from the back: keep the folders in the order they were met.
    std::reverse(live_.begin() + std::ptrdiff_t(liveMark), live_.end());
    std::reverse(deleted_.begin() + std::ptrdiff_t(deletedMark), deleted_.end());
}

void Fat64Class::linkEntries() {
    const std::size_t n = entries.size();
    std::vector<std::int32_t> last(n, -1);
    for (auto& e : entries) {
        e.firstChild = -1;
        e.nextSibling = -1;
    }
    for (std::size_t i = 1; i < n; ++i) {
        const std::uint32_t p = entries[i].parentIndex;
        if (p >= n || p == i) continue;
        if (entries[p].firstChild < 0)
            entries[p].firstChild = std::int32_t(i);
        else
            entries[std::size_t(last[p])].nextSibling = std::int32_t(i);
        last[p] = std::int32_t(i);
    }
}

// ---------------------------------------------------------------- the tree and the list

std::string Fat64Class::entryName(std::size_t index) const {
    if (index >= entries.size()) return {};
    const ExFatEntry& e = entries[index];
    return names_.substr(e.nameOffset, e.nameBytes);
}

void Fat64Class::children(NodeId node, std::vector<NodeId>& out) const {
    if (!valid(node)) return;
    // Sibling lists are built by appending, so they end; the count bound guards the walk.
    std::size_t steps = 0;
    for (std::int32_t c = entries[std::size_t(node)].firstChild;
         c >= 0 && std::size_t(c) < entries.size() && steps++ < entries.size();
         c = entries[std::size_t(c)].nextSibling)
        out.push_back(c);
}

NodeInfo Fat64Class::info(NodeId node) const {
    NodeInfo i;
    if (!valid(node)) return i;
    const ExFatEntry& e = entries[std::size_t(node)];
    const bool placeholder = node == 0 || (advanced_ && node == NodeId(kOrphanIndex));
    i.name = node == 0 ? rootName_ : entryName(std::size_t(node));
    i.kind = placeholder || isExFatFolder(e.attributes) ? NodeKind::Folder : NodeKind::File;
    i.deleted = !placeholder && e.isDeleted();
    i.size = i.kind == NodeKind::File ? e.dataLength : 0;
    return i;
}

std::string Fat64Class::formatEntrySize(NodeId node) const {
    if (!valid(node)) return formatSizeText(0);
    const ExFatEntry& e = entries[std::size_t(node)];
    const bool folder =
        node == 0 || (advanced_ && node == NodeId(kOrphanIndex)) || isExFatFolder(e.attributes);
    return formatSizeText(folder ? 0 : e.dataLength);
}

std::string Fat64Class::attributeText(NodeId node) const {
    std::string t;
    if (!valid(node)) return t;
    const std::uint16_t a = entries[std::size_t(node)].attributes;
    if (a & kExFatReadOnly) t += "-R";
    if (a & kExFatHidden) t += "-H";
    if (a & kExFatSystem) t += "-S";
    if (a & kExFatArchive) t += "-A";
    return t;
}

EntryTexts Fat64Class::formatEntryTimes(NodeId node) const {
    EntryTexts t;
    if (!valid(node)) return t;
    const ExFatEntry& e = entries[std::size_t(node)];
    t.created = exFatTimeText(e.createStamp, e.createUtcOffset);
    t.accessed = exFatTimeText(e.accessStamp, e.accessUtcOffset);
    t.modified = exFatTimeText(e.modifyStamp, e.modifyUtcOffset);
    t.attributes = attributeText(node);
    return t;
}

FileTimes Fat64Class::fileTimes(NodeId node) const {
    FileTimes t;
    if (node <= 0 || !valid(node) || (advanced_ && node == NodeId(kOrphanIndex))) return t;
    const ExFatEntry& e = entries[std::size_t(node)];
    t.created = exFatTime(e.createStamp, e.create10ms, e.createUtcOffset);
    t.modified = exFatTime(e.modifyStamp, e.modify10ms, e.modifyUtcOffset);
    t.accessed = exFatTime(e.accessStamp, 0, e.accessUtcOffset);
    return t;
}

void Fat64Class::renameNode(NodeId node, const std::string& name) {
    if (node <= 0 || !valid(node) || name.empty()) return;
    ExFatEntry& e = entries[std::size_t(node)];
    e.nameOffset = addName(name);
    e.nameBytes = std::uint32_t(name.size());
}

}  // namespace mudlark
