// libFuzzer target for the partition finder: the input is a small disk (MBR or GPT tables,
// extended chains, boot sectors) read through MemReadSeek by the table scan on both roads and
// by the sweep with and without jumping; every sector also goes through the classifier.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "disk/mem_read_seek.h"
#include "fs/fat/fat_boot_sector.h"
#include "fs/registry.h"
#include "partition/partition.h"

using namespace mudlark;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (4u << 20)) return 0;
    for (std::size_t off = 0; off + 512 <= size; off += 512) {
        identifySector(Bytes(data + off, 512), ClassifyRoad::Table);
        identifySector(Bytes(data + off, 512), ClassifyRoad::Sweep);
        parseFatBootSector(Bytes(data + off, 512));
    }
    const std::vector<std::uint8_t> disk(data, data + size);
    for (int road = 0; road < 4; ++road) {
        MemReadSeek source(disk);
        std::vector<VolumeEntry> entries;
        Partition finder;
        finder.entries = &entries;
        finder.gptFormat = road == 1;
        finder.skipFoundVolumes = road == 2;
        if (road < 2)
            finder.readPartitionTables(source);
        else
            finder.sweepSectors(source);
    }
    return 0;
}
