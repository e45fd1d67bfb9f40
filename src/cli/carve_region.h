// The region `carve` reads: the whole source, a partition of the table scan, or a custom
// range (--start-sector S [--size-mib N]); with --free-space only what the volume's file
// system marks free.
#pragma once

#include <string>
#include <vector>

#include "cli/cli_common.h"
#include "raw/carver.h"

namespace mudlark::cli {

inline constexpr const char* kZeroSizeVolumeText = "zero size volume..";

struct CarveRegion {
    std::uint64_t start = 0;         // bytes into the source
    std::uint64_t size = 0;          // bytes, the last partial MiB included
    std::vector<CarveRange> ranges;  // free space (relative to the region); empty: all
};

// Opens the source into the shared reader and works out the region; false with `why`.
bool resolveCarveRegion(const VolumeArgs& args, bool freeSpace, CarveRegion& out, std::string& why);

}  // namespace mudlark::cli
