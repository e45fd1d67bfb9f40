// libFuzzer target for the boot-sector and volume-header probes: one 512-byte sector through
// every probe of the registry on both roads and the FAT geometry.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fs/fat/fat_boot.h"
#include "fs/fat/fat_boot_sector.h"
#include "fs/ntfs/ntfs_boot_sector.h"
#include "fs/registry.h"

using namespace mudlark;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::array<std::uint8_t, 2048> head{};
    std::memcpy(head.data(), data, size < head.size() ? size : head.size());
    const Bytes sector(head.data(), 512);
    for (ClassifyRoad road : {ClassifyRoad::Table, ClassifyRoad::Sweep}) {
        identifySector(sector, road);
        identifyVolume(Bytes(head.data(), head.size()), road);
        for (const FsDescriptor& d : fileSystems())
            if (d.probe) {
                if (auto hit = d.probe(sector, road); hit && hit->confirm)
                    hit->confirm(head.data() + 512);
            }
    }
    parseFatBootSector(sector);
    fatGeometry(sector);
    isExfatBootSector(sector);
    isNtfsBootSector(sector, true);
    return 0;
}
