// Search by name pattern: walks every file the reader found and tests its name against an
// ECMAScript regular expression ("|" separates alternatives, so jpg|png finds names that
// contain jpg or png). Case-sensitive; a match anywhere in the name counts.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "base/scan_control.h"
#include "fs/common/fs_reader.h"

namespace mudlark {

inline constexpr const char* kInvalidPatternText =
    "such characters are not allowed for search.Try again with different pattern.";
inline constexpr const char* kSearchFinishedText = "Searching Finished";
// "searched file %lld" with the number of results so far.
std::string searchedFileText(std::uint64_t count);

struct SearchHit {
    NodeId node;
    std::string path;  // "/Photos/2019/a.jpg", below the volume item (as `ls` prints it)
    std::string rootName = "ROOT";  // the volume item's text
    // The file list's first column: the volume item's text, then the path.
    std::string displayPath() const { return rootName + path; }
};

struct SearchOutcome {
    bool patternValid = true;  // false: kInvalidPatternText, no results
    bool stopped = false;
    std::uint64_t hits = 0;
};

// Runs the search on the calling thread. An empty pattern walks nothing. Reports the
// progress range per top-level folder (0..its file count), the status searchedFileText after
// each hit, and kSearchFinishedText at the end; polls `control` per entry and clears its
// stop request at the end.
SearchOutcome searchNames(const FsReader& reader, const std::string& pattern,
                          ScanObserver& observer, ScanControl& control,
                          const std::function<void(const SearchHit&)>& onHit);

}  // namespace mudlark
