// libFuzzer target for the table scan on a small disk: the input is its first sectors (MBR,
// GPT header and entries, extended boot records) on a 64-sector disk whose last sector holds
// the input's first sector again (where a backup GPT header would be); both roads run. (The
// sweep's probes have their own target, boot_sector.)
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "disk/mem_read_seek.h"
#include "partition/partition.h"

using namespace mudlark;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr std::size_t kSectors = 64;
    if (size > (kSectors - 1) * 512) return 0;
    std::vector<std::uint8_t> disk(kSectors * 512, 0);
    std::memcpy(disk.data(), data, size);
    std::memcpy(disk.data() + (kSectors - 1) * 512, data, std::min<std::size_t>(size, 512));
    for (int road = 0; road < 2; ++road) {
        MemReadSeek source(disk);
        std::vector<VolumeEntry> entries;
        Partition finder;
        finder.entries = &entries;
        finder.gptFormat = road == 1;
        finder.readPartitionTables(source);
    }
    return 0;
}
