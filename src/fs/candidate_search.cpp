#include "fs/candidate_search.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "base/bytes.h"
#include "fs/ntfs/ntfs_layout.h"

namespace mudlark {

namespace {

constexpr std::size_t kChunk = 4u << 20;

// Media descriptors a FAT may carry in its first entry.
bool validMedia(std::uint8_t m) {
    return m == 0xF0 || m >= 0xF8;
}

// Sixteen 0xFF bytes: erased flash, or a table sector full of end-of-chain marks.
bool allOnes(const std::uint8_t* p) {
    for (int i = 0; i < 16; ++i)
        if (p[i] != 0xFF) return false;
    return true;
}

// Every power of two from 1 to 128 sectors per cluster, `first` (when valid) leading.
std::vector<int> clusterChoices(int first, int usual) {
    std::vector<int> out;
    auto add = [&](int v) {
        if (v > 0 && v <= 128 && (v & (v - 1)) == 0 &&
            std::find(out.begin(), out.end(), v) == out.end())
            out.push_back(v);
    };
    add(first);
    add(usual);
    for (int v = 1; v <= 128; v *= 2) add(v);
    return out;
}

// exFAT cluster sizes: 2^shift sectors for the shifts 0 to 16, `first` (when valid) leading,
// then the usual 3 and 6 (4 KiB and 32 KiB).
std::vector<int> shiftChoices(int first) {
    std::vector<int> out;
    auto add = [&](int shift) {
        if (shift >= 0 && shift <= 16 && std::find(out.begin(), out.end(), 1 << shift) == out.end())
            out.push_back(1 << shift);
    };
    add(first);
    add(3);
    add(6);
    for (int v = 0; v <= 16; ++v) add(v);
    return out;
}

std::string label(const char* prefix, std::size_t n) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s:%zu", prefix, n);
    return buf;
}

// Sectors per cluster of a FAT or NTFS boot sector that is still there, or 0.
int bootClusterSectors(const VolumeView& view) {
    std::uint8_t s[512] = {};
    if (!view.read(0, s, sizeof s) || s[510] != 0x55 || s[511] != 0xAA || le16(s + 11) != 512)
        return 0;
    const int spc = s[13];
    return spc > 0 && (spc & (spc - 1)) == 0 ? spc : 0;
}

// What the sweep notes for the exFAT heap search.
struct RootSlots {           // a sector holding the root folder's bitmap and up-case entries
    std::uint64_t position;  // of the sector
    std::uint32_t bitmapCluster, upcaseCluster;
    std::uint64_t bitmapBytes, upcaseBytes;
};
constexpr std::uint32_t kUpcaseChecksum = 0xE619D30D;
constexpr std::size_t kMaxHeapClues = 4096;

bool takeRootSlots(const std::uint8_t* p, std::uint64_t position, RootSlots& out) {
    bool bitmap = false, upcase = false;
    for (int i = 0; i < 16; ++i) {
        const std::uint8_t* e = p + 32 * i;
        if (e[0] == 0x81 && !bitmap) {
            out.bitmapCluster = le32(e + 20);
            out.bitmapBytes = le64(e + 24);
            bitmap = true;
        } else if (e[0] == 0x82 && le32(e + 4) == kUpcaseChecksum) {
            out.upcaseCluster = le32(e + 20);
            out.upcaseBytes = le64(e + 24);
            upcase = true;
        }
    }
    out.position = position;
    return bitmap && upcase && out.bitmapCluster >= 2 && out.upcaseCluster > out.bitmapCluster &&
           out.upcaseBytes > 0 && out.upcaseBytes <= 131072 && out.bitmapBytes > 0;
}

// The table checksum of exFAT's up-case table.
std::uint32_t upcaseChecksum(const std::uint8_t* p, std::size_t n) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < n; ++i) sum = ((sum & 1) ? 0x80000000u : 0u) + (sum >> 1) + p[i];
    return sum;
}

}  // namespace

bool isFat16TableStart(const std::uint8_t* p) {
    const std::uint16_t e0 = le16(p), e1 = le16(p + 2);
    // Entry 1's top two bits are the clean-unmount and no-error flags.
    // Media 0xFF is also what a run of end-of-chain marks looks like in the middle of a table.
    if (std::uint8_t(e0) == 0xFF && le16(p + 4) >= 0xFFF8 && le16(p + 6) >= 0xFFF8) return false;
    return (e0 & 0xFF00) == 0xFF00 && validMedia(std::uint8_t(e0)) && (e1 | 0xC000) == 0xFFFF &&
           !allOnes(p);
}

bool isFat32TableStart(const std::uint8_t* p) {
    const std::uint32_t e0 = le32(p) & 0x0FFFFFFF, e1 = le32(p + 4);
    // The top four bits of an entry are reserved; bits 27 and 26 of entry 1 are the
    // clean-unmount and no-error flags.
    if (std::uint8_t(e0) == 0xFF && (le32(p + 8) & 0x0FFFFFF8) == 0x0FFFFFF8 &&
        (le32(p + 12) & 0x0FFFFFF8) == 0x0FFFFFF8)
        return false;
    return (e0 & 0x0FFFFF00) == 0x0FFFFF00 && validMedia(std::uint8_t(e0)) &&
           (e1 | 0xFC000000) == 0xFFFFFFFF && !allOnes(p);
}

const char* candidateKindName(CandidateKind kind) {
    switch (kind) {
        case CandidateKind::Mft:
            return "MFT";
        case CandidateKind::Fat16:
            return "FAT16";
        case CandidateKind::Fat32:
            return "FAT32";
        case CandidateKind::Heap:
            return "HEAP";
    }
    return "";
}

CandidateSearch candidateSearchFor(const std::string& fileSystem) {
    std::string fs;
    for (char c : fileSystem) fs.push_back(char(std::tolower(static_cast<unsigned char>(c))));
    CandidateSearch s;
    if (fs == "ntfs") s.fat16 = s.fat32 = s.heap = false;
    if (fs == "fat32") s.mft = s.fat16 = s.heap = false;
    if (fs == "fat16" || fs == "fat" || fs == "fat12") s.mft = s.fat32 = s.heap = false;
    if (fs == "exfat" || fs == "fat64") {
        s.mft = s.fat16 = s.fat32 = false;
        s.exfatFat = true;
    }
    return s;
}

namespace {

// Places of the exFAT cluster heap that agree with a found root folder and a found up-case
// table: for each cluster size, the heap start that puts the up-case table's cluster where the
// table lies; kept when the root folder lies on a cluster boundary of that heap and the bitmap,
// the up-case table and the root folder follow each other as a formatter lays them out, and the
// bitmap's size fits the clusters the heap can hold.
template <class Add>
void findHeaps(const VolumeView& view, const std::vector<RootSlots>& roots,
               const std::vector<std::uint64_t>& upcaseAt, Add& add) {
    std::vector<std::uint8_t> table;
    std::vector<std::pair<std::uint64_t, int>> seen;
    const std::uint64_t total = view.size();
    for (const RootSlots& r : roots) {
        for (std::uint64_t x : upcaseAt) {
            table.assign(std::size_t(r.upcaseBytes), 0);
            if (x + r.upcaseBytes > total || !view.read(x, table.data(), table.size()) ||
                upcaseChecksum(table.data(), table.size()) != kUpcaseChecksum)
                continue;
            for (int shift = 0; shift <= 16; ++shift) {
                const std::uint64_t cs = 512ULL << shift;
                const unsigned __int128 before = (unsigned __int128)(r.upcaseCluster - 2) * cs;
                if (before > x) break;
                const std::uint64_t heap = x - std::uint64_t(before);
                if (r.position < heap || (r.position - heap) % cs != 0) continue;
                const std::uint64_t upcaseClusters = (r.upcaseBytes + cs - 1) / cs;
                const std::uint64_t bitmapClusters = (r.bitmapBytes + cs - 1) / cs;
                const std::uint64_t heapClusters = (total - heap) / cs;
                if (r.position != x + upcaseClusters * cs ||
                    r.bitmapCluster + bitmapClusters != r.upcaseCluster ||
                    r.bitmapBytes > (heapClusters + 7) / 8)
                    continue;
                const std::pair<std::uint64_t, int> key{heap, shift};
                if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
                seen.push_back(key);
                add(CandidateKind::Heap, "HEAP_OFFSET_ENTRY", heap, shiftChoices(shift));
            }
        }
    }
}

}  // namespace

std::vector<Candidate> searchCandidates(const VolumeView& view, const CandidateSearch& what,
                                        ScanObserver& observer, ScanControl& control) {
    std::vector<Candidate> out;
    const std::size_t want = std::size_t(what.maxCount < 1 ? 3 : what.maxCount);
    std::size_t counts[4] = {0, 0, 0, 0};
    const int bootSpc = bootClusterSectors(view);
    int bootShift = -1;  // an exFAT boot sector's (or its backup's) cluster shift
    auto enough = [&] {
        return (!what.mft || counts[0] >= want) &&
               (!(what.fat16 || what.exfatFat) || counts[1] >= want) &&
               (!what.fat32 || counts[2] >= want) && (!what.heap || counts[3] >= want);
    };
    auto add = [&](CandidateKind k, const char* prefix, std::uint64_t pos, std::vector<int> spc) {
        std::size_t& n = counts[int(k)];
        if (n >= want) return;
        for (const Candidate& c : out)
            if (c.kind == k && c.sector == pos / 512) return;
        out.push_back({k, label(prefix, n), pos / 512, std::move(spc)});
        ++n;
    };

    // exFAT: a boot sector, or the backup one (sector 12), still holding the heap's place.
    if (what.heap || what.exfatFat) {
        for (std::uint64_t s : {0u, 12u}) {
            std::uint8_t b[512] = {};
            if (!view.read(s * 512, b, sizeof b) || std::memcmp(b + 3, "EXFAT   ", 8) != 0)
                continue;
            const std::uint32_t heap = le32(b + 88);
            const int shift = b[109] <= 16 ? b[109] : 3;
            bootShift = shift;
            if (what.heap && heap != 0 && std::uint64_t(heap) * 512 < view.size()) {
                add(CandidateKind::Heap, "HEAP_OFFSET_ENTRY", std::uint64_t(heap) * 512,
                    shiftChoices(shift));
                break;
            }
        }
    }

    const std::uint64_t total = view.size();
    std::vector<RootSlots> rootSlots;
    std::vector<std::uint64_t> upcaseAt;
    std::vector<std::uint8_t> buf(kChunk);
    std::vector<std::uint8_t> rec(ntfsfmt::kMaxRecordSize);
    observer.setRange(0, 1000);
    for (std::uint64_t pos = 0; pos < total && !enough(); pos += kChunk) {
        if (control.poll()) break;
        observer.setPosition(std::int64_t((unsigned __int128)pos * 1000 / total));
        if (what.fat32) {
            char t[128];
            std::snprintf(t, sizeof t,
                          "Parsing Disk Currently at position %f of the disk of size %f",
                          double(pos), double(total));
            observer.setStatus(t);
        }
        const std::size_t len = std::size_t(std::min<std::uint64_t>(kChunk, total - pos));
        if (!view.read(pos, buf.data(), len)) {
            char t[96];
            std::snprintf(t, sizeof t, "Unreadable chunk at sector %llu skipped",
                          (unsigned long long)(pos / 512));
            observer.setStatus(t);
            continue;
        }
        for (std::size_t off = 0; off + 512 <= len && !enough(); off += 512) {
            const std::uint8_t* p = &buf[off];
            if (p[0] == 'F' && what.mft && counts[0] < want) {
                // A copy of $MFT: record 0 named "$MFT", with $Boot (record 7) seven record
                // sizes further on.
                const std::uint32_t size = ntfsfmt::plausibleRecordSize(p);
                if (size == 0 || ntfsfmt::headerRecordNumber(p) > 0) continue;
                auto named = [&](std::uint64_t at, const char* prefix, const char* notPrefix) {
                    if (!view.read(at, rec.data(), size)) return false;
                    std::span<std::uint8_t> r(rec.data(), size);
                    if (ntfsfmt::plausibleRecordSize(rec.data()) != size) return false;
                    ntfsfmt::applyFixups(r);
                    return ntfsfmt::recordNameStartsWith(r, prefix) &&
                           !(notPrefix && ntfsfmt::recordNameStartsWith(r, notPrefix));
                };
                const std::uint64_t at = pos + off;
                if (at + 8ULL * size <= total && named(at, "$MFT", "$MFTM") &&
                    named(at + 7ULL * size, "$Boot", nullptr))
                    add(CandidateKind::Mft, "MFT_ENTRY", at, clusterChoices(bootSpc, 8));
                continue;
            }
            if (what.heap && counts[3] < want) {
                RootSlots slots;
                if ((p[0] == 0x83 || p[0] == 0x03 || p[0] == 0x81) &&
                    rootSlots.size() < kMaxHeapClues && takeRootSlots(p, pos + off, slots))
                    rootSlots.push_back(slots);
                // The up-case table begins with the identity of the first characters.
                if (le32(p) == 0x00010000 && le32(p + 4) == 0x00030002 &&
                    upcaseAt.size() < kMaxHeapClues)
                    upcaseAt.push_back(pos + off);
            }
            if (p[0] != 0xF0 && p[0] < 0xF8) continue;
            if (what.fat32 && isFat32TableStart(p) && counts[2] < want) {
                const std::size_t before = counts[2];
                add(CandidateKind::Fat32, "FAT32_ENTRY", pos + off, clusterChoices(bootSpc, 8));
                if (counts[2] != before) {
                    char t[64];
                    std::snprintf(t, sizeof t, "found fat entry  %zu ", counts[2]);
                    observer.setStatus(t);
                }
            }
            // exFAT's table: media F8 and entry 1 all ones, in 32-bit entries.
            if (what.exfatFat && le64(p) == 0xFFFFFFFFFFFFFFF8ULL)
                add(CandidateKind::Fat16, "FAT64_ENTRY", pos + off, shiftChoices(bootShift));
            if (what.fat16 && isFat16TableStart(p))
                add(CandidateKind::Fat16, "FAT_ENTRY", pos + off, clusterChoices(bootSpc, 4));
        }
    }
    if (what.heap && counts[3] < want) findHeaps(view, rootSlots, upcaseAt, add);
    observer.setPosition(1000);
    return out;
}

}  // namespace mudlark
