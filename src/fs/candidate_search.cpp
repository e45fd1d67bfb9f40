#include "fs/candidate_search.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "base/bytes.h"
#include "fs/ntfs/ntfs_layout.h"

namespace mudlark {

namespace {

constexpr std::size_t kChunk = 8u << 20;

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

// The exFAT shifts 0 to 16, `first` (when valid) leading, then the usual 3 and 6.
std::vector<int> shiftChoices(int first) {
    std::vector<int> out;
    auto add = [&](int v) {
        if (v >= 0 && v <= 16 && std::find(out.begin(), out.end(), v) == out.end())
            out.push_back(v);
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

}  // namespace

bool isFat16TableStart(const std::uint8_t* p) {
    const std::uint16_t e0 = le16(p), e1 = le16(p + 2);
    // Entry 1's top two bits are the clean-unmount and no-error flags.
    return (e0 & 0xFF00) == 0xFF00 && validMedia(std::uint8_t(e0)) && (e1 | 0xC000) == 0xFFFF &&
           !allOnes(p);
}

bool isFat32TableStart(const std::uint8_t* p) {
    const std::uint32_t e0 = le32(p) & 0x0FFFFFFF, e1 = le32(p + 4);
    // The top four bits of an entry are reserved; bits 27 and 26 of entry 1 are the
    // clean-unmount and no-error flags.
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
    if (fs == "exfat" || fs == "fat64") s.mft = s.fat32 = false;  // its FAT looks like FAT16's
    return s;
}

std::vector<Candidate> searchCandidates(const VolumeView& view, const CandidateSearch& what,
                                        ScanObserver& observer, ScanControl& control) {
    std::vector<Candidate> out;
    const std::size_t want = std::size_t(what.maxCount < 1 ? 3 : what.maxCount);
    std::size_t counts[4] = {0, 0, 0, 0};
    const int bootSpc = bootClusterSectors(view);
    auto enough = [&] {
        return (!what.mft || counts[0] >= want) && (!what.fat16 || counts[1] >= want) &&
               (!what.fat32 || counts[2] >= want) && (!what.heap || counts[3] >= want);
    };
    auto add = [&](CandidateKind k, const char* prefix, std::uint64_t pos, std::vector<int> spc) {
        std::size_t& n = counts[int(k)];
        if (n >= want) return;
        out.push_back({k, label(prefix, n), pos / 512, std::move(spc)});
        ++n;
    };

    // exFAT: a boot sector, or the backup one (sector 12), still holding the heap's place.
    if (what.heap) {
        for (std::uint64_t s : {0u, 12u}) {
            std::uint8_t b[512] = {};
            if (!view.read(s * 512, b, sizeof b) || std::memcmp(b + 3, "EXFAT   ", 8) != 0)
                continue;
            const std::uint32_t heap = le32(b + 88);
            const int shift = b[109] <= 16 ? b[109] : 3;
            if (heap != 0 && std::uint64_t(heap) * 512 < view.size()) {
                add(CandidateKind::Heap, "HEAP_OFFSET_ENTRY", std::uint64_t(heap) * 512,
                    shiftChoices(shift));
                break;
            }
        }
    }

    const std::uint64_t total = view.size();
    std::vector<std::uint8_t> buf(kChunk);
    std::vector<std::uint8_t> rec(ntfsfmt::kMaxRecordSize);
    observer.setRange(0, 1000);
    for (std::uint64_t pos = 0; pos < total && !enough(); pos += kChunk) {
        if (control.poll()) break;
        observer.setPosition(std::int64_t((unsigned __int128)pos * 1000 / total));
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
            if (p[0] != 0xF0 && p[0] < 0xF8) continue;
            if (what.fat32 && isFat32TableStart(p))
                add(CandidateKind::Fat32, "FAT32_ENTRY", pos + off, clusterChoices(bootSpc, 8));
            if (what.fat16 && isFat16TableStart(p))
                add(CandidateKind::Fat16, "FAT_ENTRY", pos + off, clusterChoices(bootSpc, 4));
        }
    }
    observer.setPosition(1000);
    return out;
}

}  // namespace mudlark
