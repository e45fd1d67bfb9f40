#include "fs/common/free_runs.h"

namespace mudlark {

void appendClearBitRuns(std::vector<ByteRange>& out, const std::uint8_t* bitmap,
                        std::uint64_t bitCount, std::uint64_t base, std::uint64_t unitBytes) {
    std::uint64_t i = 0, runStart = 0;
    bool inRun = false;
    auto flip = [&](bool free, std::uint64_t at) {
        if (free == inRun) return;
        if (free)
            runStart = at;
        else
            appendFreeRun(out, base + runStart * unitBytes, at - runStart, unitBytes);
        inRun = free;
    };
    while (i < bitCount) {
        const std::uint8_t b = bitmap[i >> 3];
        if ((i & 7) == 0 && bitCount - i >= 8 && (b == 0x00 || b == 0xFF)) {
            flip(b == 0x00, i);
            i += 8;
            continue;
        }
        flip(((b >> (i & 7)) & 1) == 0, i);
        ++i;
    }
    flip(false, bitCount);
}

void clipFreeRanges(std::vector<ByteRange>& out, std::uint64_t end) {
    while (!out.empty() && out.back().offset >= end) out.pop_back();
    if (!out.empty() && out.back().length > end - out.back().offset)
        out.back().length = end - out.back().offset;
}

}  // namespace mudlark
