// The NTFS scans that do not trust the boot sector's MFT: deep mode (every sector examined for
// MFT records) and advanced mode (the MFT read from a copy the user chose).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <numeric>

#include "fs/ntfs/ntfs.h"

namespace mudlark {

using namespace ntfsfmt;

namespace {

// Read size of the sweep; each read also takes the largest record past the chunk's end, so a
// record that begins in a chunk's last sectors is whole.
constexpr std::size_t kDeepChunk = 4u << 20;
constexpr std::uint64_t kNoRecord = ~0ULL;
// Records kept at most (about 80 bytes each): a volume of garbage that looks like records
// must not take all memory; the sweep says so and keeps what it has.
constexpr std::size_t kMaxDeepRecords = std::size_t(1) << 25;
// Records checked against a candidate cluster size when it is inferred.
constexpr std::size_t kInferSample = 4096;

std::string format1(const char* fmt, long long v) {
    char buf[128];
    std::snprintf(buf, sizeof buf, fmt, v);
    return buf;
}

}  // namespace

std::int64_t ntfs::slotOfRecord(std::uint64_t recno) const {
    if (deepRecnos.empty()) return recno < slotCount ? std::int64_t(recno) : -1;
    auto it = std::lower_bound(deepRecnos.begin(), deepRecnos.end(), recno);
    return it != deepRecnos.end() && *it == recno ? std::int64_t(it - deepRecnos.begin()) : -1;
}

std::uint64_t ntfs::recordNumberOf(std::int64_t index) const {
    if (deepRecnos.empty()) return std::uint64_t(index);
    return index >= 0 && std::size_t(index) < deepRecnos.size() ? deepRecnos[std::size_t(index)]
                                                                : kNoRecord;
}

void ntfs::deepScan(ScanObserver& observer, ScanControl& control) {
    entries.clear();
    nodeEntry.clear();
    nameStore.clear();
    extensionSizes.clear();
    extensionNames.clear();
    deepRecnos.clear();
    deepOffsets.clear();
    slotCount = 0;
    mftMap.clear();
    mftReady = false;
    observer.setStatus(" scanning for mft entries in deep mode ....");

    // Record numbers and byte positions of the records found, in the order found (parallel to
    // `entries`).
    std::vector<std::uint64_t> recnos, offsets;
    std::uint64_t sizeVotes[3] = {0, 0, 0};  // 1024, 2048, 4096-byte records
    std::vector<std::uint8_t> buf(kDeepChunk + kMaxRecordSize);
    std::vector<std::uint8_t> rec(kMaxRecordSize);
    const std::uint64_t total = volumeBytes;
    observer.setRange(0, 1000);
    for (std::uint64_t pos = 0; pos < total; pos += kDeepChunk) {
        if (control.poll()) break;
        observer.setPosition(std::int64_t((unsigned __int128)pos * 1000 / total));
        const std::size_t steps = std::size_t(std::min<std::uint64_t>(kDeepChunk, total - pos));
        if (!view_.read(pos, buf.data(), steps)) {
            observer.setStatus(
                format1("Unreadable chunk at sector %lld skipped", (long long)(pos / 512)));
            continue;
        }
        // The start of the next chunk, for a record that begins in this one's last sectors.
        std::size_t len = steps;
        const std::size_t tail =
            std::size_t(std::min<std::uint64_t>(kMaxRecordSize, total - pos - steps));
        if (tail && view_.read(pos + steps, buf.data() + steps, tail)) len += tail;
        for (std::size_t off = 0; off + 512 <= steps; off += 512) {
            const std::uint8_t* p = &buf[off];
            if (p[0] != 'F' || std::memcmp(p, "FILE", 4) != 0) continue;
            const std::uint32_t size = plausibleRecordSize(p);
            if (size == 0 || off + size > len) continue;
            if (entries.size() >= kMaxDeepRecords) {
                observer.setStatus("Too many MFT entries: the rest of the volume is not kept");
                pos = total;
                break;
            }
            const std::int64_t number = headerRecordNumber(p);
            // A live record's number places it inside the MFT, which the volume holds.
            if (number >= 0 && std::uint64_t(number) >= total / size) continue;
            std::memcpy(rec.data(), p, size);
            std::span<std::uint8_t> r(rec.data(), size);
            applyFixups(r);
            parseRecord(r, entries.emplace_back());
            offsets.push_back(pos + off);
            recnos.push_back(number >= 0 ? std::uint64_t(number) : kNoRecord);
            ++sizeVotes[size == 1024 ? 0 : size == 2048 ? 1 : 2];
            off += size - 512;  // the rest of the record is not a record of its own
        }
        observer.setStatus(
            format1("MFT ENTRY %lld Found.Parsing it ..", (long long)entries.size()));
    }
    observer.setPosition(1000);

    recordSize = sizeVotes[2] > sizeVotes[0] && sizeVotes[2] > sizeVotes[1] ? 4096
                 : sizeVotes[1] > sizeVotes[0]                              ? 2048
                                                                            : 1024;

    // Headers older than NTFS 3.1 carry no record number: it follows from the record's place
    // after the found $MFT record.
    std::uint64_t mftAt = kNoRecord;
    for (std::size_t i = 0; i < entries.size() && mftAt == kNoRecord; ++i)
        if ((recnos[i] == 0 || recnos[i] == kNoRecord) && nameOfEntry(entries[i]) == "$MFT")
            mftAt = offsets[i];
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (recnos[i] == kNoRecord && mftAt != kNoRecord && offsets[i] >= mftAt)
            recnos[i] = (offsets[i] - mftAt) / recordSize;

    // Cluster size for the files' data runs: the boot sector's (or its backup's at the end of
    // the volume), the user's, or the one that puts the found records where $MFT's runs say.
    clusterSize = boot.signature ? boot.clusterSize : 0;
    for (std::uint64_t sectorSize : {512u, 4096u}) {
        if (clusterSize != 0 || view_.size() < 2 * sectorSize) break;
        std::uint8_t sector[512] = {};
        view_.read((view_.size() / sectorSize - 1) * sectorSize, sector, sizeof sector);
        BootSector backup = parseBootSector(Bytes(sector, sizeof sector));
        if (backup.signature) clusterSize = backup.clusterSize;
    }
    if (clusterSize == 0 && options_.sectorsPerCluster > 0)
        clusterSize = 512 * std::uint64_t(options_.sectorsPerCluster);
    if (clusterSize == 0) clusterSize = inferClusterSize(recnos, offsets);
    if (clusterSize == 0) clusterSize = 4096;

    keyDeepRecords(recnos, offsets, observer);
}

std::uint64_t ntfs::inferClusterSize(const std::vector<std::uint64_t>& recnos,
                                     const std::vector<std::uint64_t>& offsets) {
    std::int64_t mft = -1;
    for (std::size_t i = 0; i < entries.size() && mft < 0; ++i)
        if (recnos[i] == 0 && nameOfEntry(entries[i]) == "$MFT") mft = std::int64_t(i);
    if (mft < 0) return 0;
    std::vector<std::uint8_t> rec;
    if (!readRecordAt(offsets[std::size_t(mft)], rec)) return 0;
    const std::uint64_t keep = clusterSize;
    std::uint64_t best = 0, bestHits = 0;
    const std::size_t stride = std::max<std::size_t>(1, entries.size() / kInferSample);
    for (std::uint64_t cs = 512; cs <= (2u << 20); cs *= 2) {
        clusterSize = cs;
        RunMap map;
        std::uint64_t size = 0;
        if (!mftMapFromRecord(rec, map, size)) continue;
        std::uint64_t hits = 0;
        for (std::size_t i = 0; i < entries.size(); i += stride) {
            if (recnos[i] == kNoRecord) continue;
            const unsigned __int128 at = (unsigned __int128)recnos[i] * recordSize;
            const std::uint64_t vcn = std::uint64_t(at / cs);
            if (vcn >= map.clusters) continue;
            auto it = std::upper_bound(map.startVcn.begin(), map.startVcn.end(), vcn);
            const std::size_t ri = std::size_t(it - map.startVcn.begin()) - 1;
            const DataRun& run = map.runs[ri];
            if (run.sparse) continue;
            const unsigned __int128 phys =
                (unsigned __int128)(std::uint64_t(run.lcn) + (vcn - map.startVcn[ri])) * cs +
                std::uint64_t(at % cs);
            if (phys == offsets[i]) ++hits;
        }
        if (hits > bestHits) {
            bestHits = hits;
            best = cs;
        }
    }
    clusterSize = keep;
    return best;
}

void ntfs::keyDeepRecords(const std::vector<std::uint64_t>& recnos,
                          const std::vector<std::uint64_t>& offsets, ScanObserver& observer) {
    // One copy per record number: a record in use before a deleted one, then the first found.
    std::vector<std::uint32_t> order(entries.size());
    std::iota(order.begin(), order.end(), 0u);
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        if (recnos[a] != recnos[b]) return recnos[a] < recnos[b];
        return entries[a].has(MftEntry::kInUse) > entries[b].has(MftEntry::kInUse);
    });
    ChunkedVector<MftEntry> kept;
    std::size_t unique = 0;
    for (std::size_t k = 0; k < order.size(); ++k)
        if (recnos[order[k]] != kNoRecord && (k == 0 || recnos[order[k]] != recnos[order[k - 1]]))
            ++unique;
    deepRecnos.reserve(unique);
    deepOffsets.reserve(unique);
    for (std::uint32_t i : order) {
        if (recnos[i] == kNoRecord || (!deepRecnos.empty() && deepRecnos.back() == recnos[i]))
            continue;
        kept.push_back(entries[i]);
        deepRecnos.push_back(recnos[i]);
        deepOffsets.push_back(offsets[i]);
    }
    entries = std::move(kept);
    slotCount = entries.size();
    nodeEntry.resize(slotCount);
    std::iota(nodeEntry.begin(), nodeEntry.end(), 0u);

    // References hold record numbers; the tree links node indices.
    for (std::size_t i = 0; i < entries.size(); ++i) {
        MftEntry& e = entries[i];
        if (e.parentIndex == MftEntry::kNone) continue;
        const std::int64_t s = slotOfRecord(e.parentIndex);
        e.parentIndex = s >= 0 ? std::uint32_t(s) : MftEntry::kNone;
    }
    for (auto& [base, size] : extensionSizes) {
        const std::int64_t s = slotOfRecord(base);
        base = s >= 0 ? std::uint64_t(s) : kNoRecord;
    }
    for (ExtensionName& x : extensionNames) {
        const std::int64_t s = slotOfRecord(x.base);
        x.base = s >= 0 ? std::uint64_t(s) : kNoRecord;
        const std::int64_t parent = slotOfRecord(x.fn.parentRecord);
        x.fn.parentRecord = parent >= 0 ? std::uint64_t(parent) : kNoRecord;
    }
    observer.setStatus(format1("MFT ENTRY %lld Found.Parsing it ..", (long long)slotCount));
}

bool ntfs::useFoundMft(std::uint64_t offset, ScanObserver& observer) {
    std::uint8_t head[48] = {};
    if (offset >= volumeBytes || volumeBytes - offset < 1024 ||
        !view_.read(offset, head, sizeof head) || plausibleRecordSize(head) == 0) {
        failure = "No MFT record at the chosen sector";
        return false;
    }
    recordSize = plausibleRecordSize(head);
    std::vector<std::uint8_t> rec;
    readRecordAt(offset, rec);
    if (!recordNameStartsWith(rec, "$MFT") || recordNameStartsWith(rec, "$MFTM")) {
        failure = "The record at the chosen sector is not a copy of $MFT";
        return false;
    }
    observer.setStatus("found mft entry.getting its run ...");
    mftReady = mftMapFromRecord(rec, mftMap, mftBytes);
    if (!mftReady) {
        failure = "The chosen $MFT record has no usable run list";
        return false;
    }
    observer.setStatus("Got run...");
    return true;
}

}  // namespace mudlark
