// What a scan found, counted over the reader's tree: folders, files, deleted entries and the
// files' total size (the scan page's counts line and its save totals).
#pragma once

#include <cstdint>
#include <string>

#include "fs/common/fs_reader.h"

namespace mudlark {

struct TreeCounts {
    std::uint64_t folders = 0;  // below `from`, not counting it
    std::uint64_t files = 0;
    std::uint64_t deletedFiles = 0;
    std::uint64_t bytes = 0;  // sum of the files' sizes
    bool truncated = false;   // the walk hit its cap (a damaged tree): counts are a floor
};

// Counts everything below `from` (the root when kNoNode). The walk visits at most
// `maxNodes` nodes, so that a damaged tree whose links loop cannot hold it forever.
TreeCounts countTree(const FsReader& reader, NodeId from = kNoNode,
                     std::uint64_t maxNodes = 200'000'000);

// "12 folders, 340 files (25 deleted), 1.20 GB"
std::string countsText(const TreeCounts& c);

}  // namespace mudlark
