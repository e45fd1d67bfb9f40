// The advanced-options page's decisions, without widgets: what it searches for on a volume of
// a given file system, how its lists are labelled and filled from the candidates found, the
// texts that end the search, and the ScanOptions that the user's choice hands to the scan page.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fs/candidate_search.h"
#include "fs/common/scan_options.h"

namespace mudlark::ui {

// The branch of the page for a volume's file system.
enum class AdvancedKind { None, Ntfs, Fat16, Fat32, ExFat };

// "NTFS" → Ntfs, "FAT32" → Fat32, "FAT16" or "FAT" → Fat16, "exFAT" or "FAT64" → ExFat (any
// letter case, blanks around ignored); anything else None (nothing is searched).
AdvancedKind advancedKindFor(const std::string& fileSystem);

// The recovery-mode page's "Please Enter Max File Systems to Find :" as a number: a value
// below 1, or text that is not a number, gives 3.
std::int64_t maxCandidatesFrom(const std::string& text);

// The search run for the kind, with at most `maxCandidates` of each candidate kind.
CandidateSearch searchFor(AdvancedKind kind, std::int64_t maxCandidates);

// Label of the candidate list: "TFS :", "Total fat16 Entries Found:" (FAT16) or
// "Total fat64 Entries Found:" (exFAT).
const char* candidateListLabel(AdvancedKind kind);
// Status shown while the search runs ("ntfs partition selected....", "Finding Fat entries....").
std::string searchingStatus(AdvancedKind kind);
// The exFAT cluster-heap list is shown.
inline bool offersHeapList(AdvancedKind kind) {
    return kind == AdvancedKind::ExFat;
}

// The found candidates split into the page's two lists, each in the order found.
struct CandidateLists {
    std::vector<Candidate> tables;  // MFT copies, or FAT16 / FAT32 / exFAT tables
    std::vector<Candidate> heaps;   // exFAT cluster heaps
};
CandidateLists splitCandidates(AdvancedKind kind, const std::vector<Candidate>& found);

// One item of the sectors-per-cluster list: its text and the sectors per cluster it means.
// exFAT shows the shift ("3" for 8 sectors), the others the number of sectors.
struct ClusterChoice {
    std::string text;
    int sectors = 0;
};
std::vector<ClusterChoice> clusterChoices(AdvancedKind kind, const Candidate& candidate);
// The candidate whose cluster sizes the list offers: the heap for exFAT (its place fixes the
// cluster size) when one was found, otherwise the table.
const Candidate* clusterSource(AdvancedKind kind, const Candidate* table, const Candidate* heap);

// What ends the search: the message box text and the status (empty: the status stays).
struct SearchEndTexts {
    std::string message;
    std::string status;
};
SearchEndTexts searchEndTexts(AdvancedKind kind, std::size_t tables, std::size_t heaps);

// The scan page's options for the chosen candidate, heap (null when none) and cluster size.
ScanOptions advancedScanOptions(AdvancedKind kind, const Candidate& table, const Candidate* heap,
                                int sectorsPerCluster);

inline constexpr const char* kAdvancedStopText = "stop button pressed";

}  // namespace mudlark::ui
