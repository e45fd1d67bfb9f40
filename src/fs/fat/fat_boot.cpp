/*
 * Turns a decoded boot sector into the byte offsets the FAT readers use: where the first FAT, the
 * fixed root area and cluster 2 start, and how large one FAT and the root area are.
 */
#include "fs/fat/fat_boot.h"

#include "fs/fat/fat_boot_sector.h"

namespace mudlark {

std::optional<FatGeometry> fatGeometry(Bytes sector) {
    const auto b = parseFatBootSector(sector);
    if (!b) return std::nullopt;
    FatGeometry g;
    g.kind = b->type == FatBootSector::Type::Fat32   ? FatKind::Fat32
             : b->type == FatBootSector::Type::Fat16 ? FatKind::Fat16
                                                     : FatKind::Fat12;
    g.bytesPerSector = b->bytesPerSector;
    g.sectorsPerCluster = b->sectorsPerCluster;
    g.reservedSectors = b->reservedSectors;
    g.numberOfFats = b->fatCount;
    g.rootEntries = b->rootEntries;
    g.sectorsPerFat = std::uint32_t(b->sectorsPerFat);
    g.totalSectors = b->totalSectors;
    const std::uint64_t bps = g.bytesPerSector;
    g.fatStart = std::uint64_t(g.reservedSectors) * bps;
    g.fatBytes = b->sectorsPerFat * bps;
    // With 32 reserved 512-byte sectors and two FATs of 100 sectors, the root area starts at 16384
    // + 2 * 51200 = 118784.
    g.rootStart = g.fatStart + g.numberOfFats * g.fatBytes;
    g.rootSize = b->rootDirSectors * bps;
    g.dataStart = b->firstDataSector * bps;
    g.clusterCount = std::uint32_t(b->clusterCount);
    g.rootCluster = b->rootCluster;
    // A root cluster outside 2 .. clusterCount + 1, including the 0 that FAT12/16 sectors leave,
    // falls back to 2.
    if (g.rootCluster < 2 || std::uint64_t(g.rootCluster) >= b->clusterCount + 2) g.rootCluster = 2;
    return g;
}

}  // namespace mudlark
