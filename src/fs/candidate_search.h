// The search of a damaged volume for the places its advanced scans can start from: copies of
// the MFT (NTFS), allocation tables (FAT16, FAT32) and the cluster heap (exFAT). One sweep
// over the volume in large reads tests the first bytes of every 512-byte sector for all the
// kinds asked for.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/scan_control.h"
#include "disk/volume_view.h"

namespace mudlark {

enum class CandidateKind { Mft, Fat16, Fat32, Heap };

struct Candidate {
    CandidateKind kind = CandidateKind::Mft;
    // The text the advanced page shows: "MFT_ENTRY:0", "FAT_ENTRY:0", "FAT32_ENTRY:0",
    // "HEAP_OFFSET_ENTRY:0" (numbered per kind in the order found).
    std::string label;
    std::uint64_t sector = 0;  // 512-byte sectors from the volume's start
    // The cluster sizes to offer in sectors (what --sectors-per-cluster takes), most likely
    // first: 1 to 128 for NTFS and FAT, 1 to 65536 (shifts 0 to 16) for exFAT.
    std::vector<int> sectorsPerCluster;
};

struct CandidateSearch {
    bool mft = true, fat16 = true, fat32 = true, heap = true;
    // exFAT's own table (F8 FF FF FF FF FF FF FF), listed as kind FAT16 with the label
    // "FAT64_ENTRY:n"; asked for by candidateSearchFor("exFAT") instead of FAT16 tables.
    bool exfatFat = false;
    // Candidates wanted of each kind; the sweep ends when every kind asked for has them.
    // Values below 1 mean 3.
    std::int64_t maxCount = 3;
};

// "MFT", "FAT16", "FAT32", "HEAP".
const char* candidateKindName(CandidateKind kind);

// Which kinds to look for on a volume whose file system is named `fileSystem` ("NTFS",
// "FAT32", "FAT16", "FAT", "exFAT"; anything else: all of them).
CandidateSearch candidateSearchFor(const std::string& fileSystem);

// Sweeps the volume. Progress goes 0..1000; a chunk that cannot be read is skipped with a
// status text; a stop request ends the sweep with what was found.
std::vector<Candidate> searchCandidates(const VolumeView& view, const CandidateSearch& what,
                                        ScanObserver& observer, ScanControl& control);

// Tests on the first bytes of one sector (at least 16 bytes), public for the tests.
bool isFat16TableStart(const std::uint8_t* p);
bool isFat32TableStart(const std::uint8_t* p);

}  // namespace mudlark
