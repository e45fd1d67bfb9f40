/*
 * Widget-free helpers for the advanced-options page. They turn a file system name, the search
 * results and the user's picks into search parameters, list labels, list contents, end-of-search
 * texts and ScanOptions. Each result depends only on the arguments, except that searchFor also
 * calls candidateSearchFor. The page calls them in order: advancedKindFor and maxCandidatesFrom
 * when built, searchFor before the worker starts, the list, cluster and text helpers after it
 * ends, and advancedScanOptions for the scan page.
 */
#include "ui/advanced_choices.h"

#include <bit>
#include <cctype>
#include <charconv>
#include <cstdio>

namespace mudlark::ui {

namespace {
// Example: " NTFS\t" becomes "ntfs"; all-blank text becomes empty.
std::string lowerTrimmed(const std::string& s) {
    std::size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    std::string out;
    for (std::size_t i = b; i < e; ++i)
        out.push_back(char(std::tolower(static_cast<unsigned char>(s[i]))));
    return out;
}

// Both values are passed as int; a format with fewer %d ignores the extra argument. Output is cut
// to 255 characters.
std::string format(const char* fmt, std::size_t a, std::size_t b = 0) {
    char buf[256];
    std::snprintf(buf, sizeof buf, fmt, int(a), int(b));
    return buf;
}
}  // namespace

AdvancedKind advancedKindFor(const std::string& fileSystem) {
    const std::string fs = lowerTrimmed(fileSystem);
    if (fs == "ntfs") return AdvancedKind::Ntfs;
    if (fs == "fat32") return AdvancedKind::Fat32;
    if (fs == "fat16" || fs == "fat") return AdvancedKind::Fat16;
    if (fs == "exfat" || fs == "fat64") return AdvancedKind::ExFat;
    return AdvancedKind::None;
}

std::int64_t maxCandidatesFrom(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    std::int64_t v = 0;
    // from_chars stops at the first non-digit: "7 systems" gives 7, "abc" fails.
    auto [end, ec] = std::from_chars(text.data() + i, text.data() + text.size(), v);
    (void)end;
    // Examples: "  5" gives 5; "0", "-2" and "" give 3.
    return ec == std::errc() && v >= 1 ? v : 3;
}

CandidateSearch searchFor(AdvancedKind kind, std::int64_t maxCandidates) {
    // None also maps to "exFAT" here; the page returns before calling this for None.
    const char* name = kind == AdvancedKind::Ntfs    ? "NTFS"
                       : kind == AdvancedKind::Fat32 ? "FAT32"
                       : kind == AdvancedKind::Fat16 ? "FAT16"
                                                     : "exFAT";
    CandidateSearch s = candidateSearchFor(name);
    s.maxCount = maxCandidates;
    return s;
}

const char* candidateListLabel(AdvancedKind kind) {
    switch (kind) {
        case AdvancedKind::Fat16:
            return "Total fat16 Entries Found:";
        case AdvancedKind::ExFat:
            return "Total fat64 Entries Found:";
        default:
            // Ntfs and Fat32 share this label.
            return "TFS :";
    }
}

std::string searchingStatus(AdvancedKind kind) {
    switch (kind) {
        case AdvancedKind::Ntfs:
            return "ntfs partition selected....";
        case AdvancedKind::Fat16:
            return "Finding Fat entries....";
        case AdvancedKind::Fat32:
            return "Finding Fat32 entries....";
        case AdvancedKind::ExFat:
            return "Finding Fat64 entries....";
        case AdvancedKind::None:
            break;
    }
    return {};
}

CandidateLists splitCandidates(AdvancedKind kind, const std::vector<Candidate>& found) {
    // Fat16's table kind also serves exFAT (and None).
    const CandidateKind tableKind = kind == AdvancedKind::Ntfs    ? CandidateKind::Mft
                                    : kind == AdvancedKind::Fat32 ? CandidateKind::Fat32
                                                                  : CandidateKind::Fat16;
    CandidateLists out;
    for (const Candidate& c : found) {
        if (c.kind == tableKind)
            out.tables.push_back(c);
        else if (c.kind == CandidateKind::Heap && offersHeapList(kind))
            out.heaps.push_back(c);
    }
    return out;
}

std::vector<ClusterChoice> clusterChoices(AdvancedKind kind, const Candidate& candidate) {
    std::vector<ClusterChoice> out;
    for (int sectors : candidate.sectorsPerCluster) {
        // Zero, negative and non-power-of-two sector counts are skipped, so a candidate may offer
        // no choices.
        if (sectors <= 0 || !std::has_single_bit(unsigned(sectors))) continue;
        // exFAT shows the shift: 8 sectors give countr_zero 3, shown "3", and 64 give "6"; other
        // kinds show "8" and "64".
        const int shown =
            kind == AdvancedKind::ExFat ? std::countr_zero(unsigned(sectors)) : sectors;
        out.push_back({std::to_string(shown), sectors});
    }
    return out;
}

const Candidate* clusterSource(AdvancedKind kind, const Candidate* table, const Candidate* heap) {
    if (kind == AdvancedKind::ExFat && heap) return heap;
    return table;
}

SearchEndTexts searchEndTexts(AdvancedKind kind, std::size_t tables, std::size_t heaps) {
    // Shared by FAT16, FAT32 and exFAT; NTFS has its own text with a lowercase "next".
    const std::string done = "Parsing done.Click Next to continue.";
    switch (kind) {
        case AdvancedKind::Ntfs:
            return {format("Number of MFT-ENTRY found = %d . Please select the choice from combo "
                           "box and click Next button to proceed.",
                           tables),
                    "Parsing done.Click next to continue."};
        case AdvancedKind::Fat16:
            return {format("Number of FAT-ENTRY found = %d . Please select the choice from combo "
                           "box and click Next button to proceed.",
                           tables),
                    done};
        case AdvancedKind::Fat32:
            // No tables in FAT32: the message only; the empty status leaves the status label
            // unchanged.
            if (tables == 0) return {"NO FAT  FAT32-ENTRY found ..", {}};
            return {format("Number of FAT32-ENTRY found = %d . Please select the choice from "
                           "combo box and click Next button to proceed.",
                           tables),
                    done};
        case AdvancedKind::ExFat:
            return {format("Number of FAT64-ENTRY found = %d and Number of HeapOffset-ENTRY "
                           "found =  %d  . Please select the choice from ( Entry and Heap ) "
                           "Combobox and click Next button to proceed.",
                           tables, heaps),
                    done};
        case AdvancedKind::None:
            break;
    }
    return {};
}

ScanOptions advancedScanOptions(AdvancedKind kind, const Candidate& table, const Candidate* heap,
                                int sectorsPerCluster) {
    ScanOptions o;
    o.mode = ScanMode::Advanced;
    // A non-positive value is stored as 0.
    o.sectorsPerCluster = sectorsPerCluster > 0 ? sectorsPerCluster : 0;
    if (kind == AdvancedKind::Ntfs) {
        o.mftSector = std::int64_t(table.sector);
    } else {
        // FAT16, FAT32 and exFAT all place the chosen table in fatSector; only exFAT adds the
        // heap.
        o.fatSector = std::int64_t(table.sector);
        if (kind == AdvancedKind::ExFat && heap) o.heapSector = std::int64_t(heap->sector);
    }
    return o;
}

}  // namespace mudlark::ui
