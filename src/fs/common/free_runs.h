// Turning an allocation map into the byte ranges a volume holds free: runs of free allocation
// units become ranges, and a run that continues the previous range extends it.
#pragma once

#include <cstdint>
#include <vector>

#include "fs/common/fs_reader.h"

namespace mudlark {

// Adds `count` free units starting at byte `offset` (units of `unitBytes`), merged with the
// last range when they continue it.
inline void appendFreeRun(std::vector<ByteRange>& out, std::uint64_t offset, std::uint64_t count,
                          std::uint64_t unitBytes) {
    if (count == 0) return;
    const std::uint64_t len = count * unitBytes;
    if (!out.empty() && out.back().offset + out.back().length == offset)
        out.back().length += len;
    else
        out.push_back({offset, len});
}

// Adds the runs of clear bits among bits [0, bitCount) of `bitmap` (bit i = unit i, least
// significant bit first, a set bit = in use). Unit i lies at byte `base + i * unitBytes`.
// Whole bytes of 0x00 or 0xFF are passed over eight units at a time.
void appendClearBitRuns(std::vector<ByteRange>& out, const std::uint8_t* bitmap,
                        std::uint64_t bitCount, std::uint64_t base, std::uint64_t unitBytes);

// Drops what lies at or past `end` (the bytes the volume really holds), cutting the range that
// crosses it.
void clipFreeRanges(std::vector<ByteRange>& out, std::uint64_t end);

}  // namespace mudlark
