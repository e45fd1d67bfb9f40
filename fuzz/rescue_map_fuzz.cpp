// libFuzzer target: the ddrescue map parser and its range queries on any text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "disk/rescue_map.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    mudlark::RescueMap map;
    if (!map.parse(std::string_view(reinterpret_cast<const char*>(data), size))) return 0;
    mudlark::RescueMap::Block b;
    std::uint64_t at = 0;
    for (const auto& block : map.blocks()) {
        map.firstMissing(at, block.pos + block.size - at + 1, b);
        at = block.pos;
    }
    map.firstMissing(UINT64_MAX - 10, 100, b);
    map.rescuedBytes();
    return 0;
}
