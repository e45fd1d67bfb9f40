// Where read errors go: the volume views report every failed or impossible read here with
// its place, so a scan or a save can say what it could not read.
#pragma once

#include <cstdint>
#include <string>

namespace mudlark {

class ReadErrorTarget {
  public:
    virtual ~ReadErrorTarget() = default;
    // `offset` is absolute in the source; `reason` the system's error text or why the range
    // could not be read (beyond the end of the source, a hole in a rescue map...).
    virtual void readError(std::uint64_t offset, std::uint64_t length,
                           const std::string& reason) = 0;
};

}  // namespace mudlark
