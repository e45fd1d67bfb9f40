// The advanced exFAT scan: a sweep of the whole volume for entry sets, then the tree rebuilt
// from a cluster heap, a FAT and a cluster size chosen by the user (or the boot sector's
// where it is usable). Every set found becomes a record once; a folder's directory clusters
// claim the sets that lie in them; what no folder claims goes under "ORPHAN ENTRY".
#include <algorithm>
#include <bit>
#include <cstdio>

#include "fs/fat/exfat.h"

namespace mudlark {
namespace {

constexpr std::uint64_t kSweepBlock = 4 << 20;
constexpr std::size_t kSweepOverlap = kExFatMaxSetSlots * 32;

// A root directory's allocation-bitmap entry followed by its up-case table entry.
bool looksLikeRootStart(const std::uint8_t* s) {
    if (s[0] != 0x81 || s[1] > 1) return false;
    for (int k = 2; k < 20; ++k)
        if (s[k] != 0) return false;
    const std::uint8_t* u = s + 32;
    if (u[0] == 0x82) return true;
    return u[0] == 0x81 && u[32] == 0x82;  // two bitmaps (TexFAT)
}

}  // namespace

bool Fat64Class::advancedScan(const ScanOptions& o, ScanObserver& observer, ScanControl& control) {
    ExFatBoot boot;
    const bool haveBoot = loadBootSector(boot);
    const std::uint64_t size = view().size();
    geo_ = haveBoot ? boot.geometry : ExFatGeometry{};
    bool sameAsBoot = haveBoot;
    if (o.sectorsPerCluster > 0) {
        const auto spc = unsigned(o.sectorsPerCluster);
        if (!std::has_single_bit(spc) || spc > 65536) {
            failure = "sectors per cluster " + std::to_string(o.sectorsPerCluster) +
                      " is not a power of two from 1 to 65536";
            return false;
        }
        const unsigned shift = unsigned(std::countr_zero(spc));
        sameAsBoot = sameAsBoot && geo_.sectorShift == 9 && geo_.clusterShift == shift;
        geo_.sectorShift = 9;
        geo_.clusterShift = shift;
    } else if (!haveBoot) {
        failure =
            "the advanced exFAT scan needs the sectors per cluster (the boot sector is not usable)";
        return false;
    }
    if (o.heapSector >= 0) {
        const std::uint64_t heap = std::uint64_t(o.heapSector) * 512;
        if (o.heapSector == 0 || heap >= size) {
            failure = "the cluster heap sector " + std::to_string(o.heapSector) +
                      " lies outside the volume";
            return false;
        }
        sameAsBoot = sameAsBoot && heap == geo_.heapStart;
        geo_.heapStart = heap;
    } else if (!haveBoot) {
        failure =
            "the advanced exFAT scan needs the cluster heap's sector (the boot sector is not "
            "usable)";
        return false;
    }
    if (o.fatSector >= 0) {
        const std::uint64_t fat = std::uint64_t(o.fatSector) * 512;
        if (o.fatSector == 0 || fat >= size) {
            failure = "the FAT sector " + std::to_string(o.fatSector) + " lies outside the volume";
            return false;
        }
        geo_.fatStart = fat;
    } else if (!haveBoot) {
        failure = "the advanced exFAT scan needs the FAT's sector (the boot sector is not usable)";
        return false;
    }
    const unsigned shift = geo_.sectorShift + geo_.clusterShift;
    const std::uint64_t fits = size > geo_.heapStart ? (size - geo_.heapStart) >> shift : 0;
    if (!sameAsBoot) {
        geo_.clusterCount = std::uint32_t(std::min<std::uint64_t>(fits, 0xFFFFFFF5u));
        geo_.rootCluster = 0;
        geo_.volumeBytes = size;
    }
    clusterLimit_ = std::min<std::uint64_t>(geo_.clusterLimit(), fits + 2);
    fat_.assign(std::size_t(clusterLimit_), 0);
    fatLoaded_.assign(fat_.size() / ((1 << 20) / 4) + 1, 0);
    startEntries(true);
    sweepForEntrySets(observer, control);
    observer.setStatus("Maintaining TreeStructure for Tree Control");
    buildFromFoundEntrySets(control);
    return true;
}

// Walks every 32-byte slot of the volume in large blocks; a set that crosses a block's end is
// decoded whole from the overlap that follows the block.
void Fat64Class::sweepForEntrySets(ScanObserver& observer, ScanControl& control) {
    const std::uint64_t size = view().size();
    std::vector<std::uint8_t> buf(std::size_t(kSweepBlock + kSweepOverlap));
    std::uint64_t rootStart = 0;
    bool rootFound = false;
    std::size_t skip = 0;
    observer.setRange(0, 1000);
    for (std::uint64_t pos = 0; pos < size; pos += kSweepBlock) {
        if (control.poll()) break;
        const std::size_t n = std::size_t(std::min<std::uint64_t>(buf.size(), size - pos));
        if (!view().readQuiet(pos, buf.data(), n))
            std::fill(buf.begin(), buf.begin() + std::ptrdiff_t(n), 0);
        const Bytes data(buf.data(), n);
        const std::size_t own = std::size_t(std::min<std::uint64_t>(kSweepBlock, n));
        std::size_t o = skip;
        for (; o + 32 <= own; o += 32) {
            const std::uint8_t t = buf[o];
            if (t == 0x81 && !rootFound && o + 96 <= n && looksLikeRootStart(&buf[o])) {
                rootFound = true;
                rootStart = pos + o;
                continue;
            }
            if (t != 0x85 && t != 0x05) continue;
            const std::size_t slots = sweepEntrySet(data, o);
            if (slots == 0 || entries.size() >= std::size_t(INT32_MAX) ||
                names_.size() > 0xFFFF0000u)
                continue;
            ExFatEntry e;
            std::size_t used = 1;
            decodeEntrySet(data, o, e, name_, used);
            setName(e, name_);
            e.selfIndex = std::uint32_t(entries.size());
            e.parentIndex = kOrphanIndex;
            e.position = pos + o;
            entries.push_back(e);
            o += 32 * (used - 1);
        }
        skip = o > own ? o - own : 0;
        observer.setPosition(std::int64_t(double(pos + own) / double(size) * 1000));
        char text[48];
        std::snprintf(text, sizeof text, "found Entry %d ", int(entries.size() - 2));
        observer.setStatus(text);
    }
    if (entries.size() > 2) {
        // The placeholders carry the first set's times; they stay folders.
        for (std::size_t k = 0; k < 2; ++k) {
            ExFatEntry& p = entries[k];
            const ExFatEntry& f = entries[2];
            p.createStamp = f.createStamp;
            p.modifyStamp = f.modifyStamp;
            p.accessStamp = f.accessStamp;
            p.createUtcOffset = f.createUtcOffset;
            p.modifyUtcOffset = f.modifyUtcOffset;
            p.accessUtcOffset = f.accessUtcOffset;
        }
    }
    if (geo_.rootCluster == 0 && rootFound && rootStart >= geo_.heapStart) {
        const std::uint64_t c =
            ((rootStart - geo_.heapStart) >> (geo_.sectorShift + geo_.clusterShift)) + 2;
        if (c < clusterLimit_) foundRoot_ = std::uint32_t(c);
    } else if (geo_.rootCluster != 0) {
        foundRoot_ = geo_.rootCluster;
    }
}

// Gives each set found in the directory clusters of `folder` that folder as its parent
// (first claim wins) and queues the folders among them.
void Fat64Class::claimDirectory(std::uint32_t folder, std::uint32_t firstCluster,
                                std::uint64_t length, bool noFatChain,
                                std::vector<std::uint32_t>& queue) {
    std::vector<std::uint32_t> clusters;
    const bool deleted = folder != 0 && entries[folder].isDeleted();
    if (!directoryClusters({folder, firstCluster, length, noFatChain, deleted}, clusters)) return;
    const std::uint64_t cb = geo_.bytesPerCluster();
    const auto begin = entries.begin() + 2;
    for (std::uint32_t c : clusters) {
        const std::uint64_t lo = geo_.clusterPosition(c), hi = lo + cb;
        auto it =
            std::lower_bound(begin, entries.end(), lo,
                             [](const ExFatEntry& e, std::uint64_t p) { return e.position < p; });
        for (; it != entries.end() && it->position < hi; ++it) {
            if (claimed_[it->selfIndex]) continue;
            claimed_[it->selfIndex] = 1;
            it->parentIndex = folder;
            it->inDeletedFolder = deleted;
            if (isExFatFolder(it->attributes)) queue.push_back(it->selfIndex);
        }
    }
}

void Fat64Class::buildFromFoundEntrySets(ScanControl& control) {
    const std::size_t n = entries.size();
    claimed_.assign(n, 0);
    claimed_[0] = claimed_[1] = 1;
    std::vector<std::uint8_t> read(n, 0);
    dirRead_.assign(std::size_t((clusterLimit_ + 63) / 64), 0);
    std::vector<std::uint32_t> live, gone;
    auto drain = [&]() {
        // Live folders before deleted ones, so that a deleted folder never claims the sets of
        // a live one.
        while (!control.poll()) {
            std::vector<std::uint32_t>* q = !live.empty() ? &live : !gone.empty() ? &gone : nullptr;
            if (!q) break;
            const std::uint32_t f = q->back();
            q->pop_back();
            if (read[f]) continue;
            read[f] = 1;
            const ExFatEntry& e = entries[f];
            std::vector<std::uint32_t> found;
            claimDirectory(f, e.firstCluster, std::max<std::uint64_t>(e.dataLength, 1),
                           e.noFatChain(), found);
            for (std::uint32_t k : found) (entries[k].isDeleted() ? gone : live).push_back(k);
        }
    };
    if (foundRoot_ >= 2) {
        std::vector<std::uint32_t> found;
        claimDirectory(0, foundRoot_, 0, false, found);
        for (std::uint32_t k : found) (entries[k].isDeleted() ? gone : live).push_back(k);
        drain();
    }
    // Folders no directory claimed keep their own children (under "ORPHAN ENTRY").
    for (int pass = 0; pass < 2; ++pass) {
        for (std::size_t i = 2; i < n && !control.poll(); ++i) {
            if (read[i] || !isExFatFolder(entries[i].attributes) ||
                entries[i].isDeleted() != (pass == 1))
                continue;
            (pass == 0 ? live : gone).push_back(std::uint32_t(i));
            drain();
        }
    }
    for (std::size_t i = 2; i < n; ++i)
        if (!claimed_[i]) entries[i].parentIndex = kOrphanIndex;
    claimed_.clear();
    claimed_.shrink_to_fit();
    cutParentCycles();
    linkEntries();
}

// Folders that claim each other (a damaged volume) form a loop that no walk from the root
// reaches: one member of each loop goes under "ORPHAN ENTRY".
void Fat64Class::cutParentCycles() {
    const std::size_t n = entries.size();
    std::vector<std::uint8_t> state(n, 0);  // 0 unseen, 1 on the current path, 2 done
    state[0] = 2;
    if (n > 1) state[1] = 2;
    std::vector<std::size_t> path;
    for (std::size_t i = 2; i < n; ++i) {
        path.clear();
        std::size_t j = i;
        while (state[j] == 0) {
            state[j] = 1;
            path.push_back(j);
            std::size_t p = entries[j].parentIndex;
            if (p >= n) {
                entries[j].parentIndex = kOrphanIndex;
                p = kOrphanIndex;
            }
            j = p;
        }
        if (state[j] == 1) entries[j].parentIndex = kOrphanIndex;
        for (std::size_t k : path) state[k] = 2;
    }
}

}  // namespace mudlark
