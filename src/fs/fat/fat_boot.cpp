#include "fs/fat/fat_boot.h"

namespace mudlark {
namespace {

constexpr bool isPowerOfTwo(std::uint32_t v) {
    return v != 0 && (v & (v - 1)) == 0;
}

}  // namespace

std::optional<FatGeometry> parseFatBootSector(Bytes sector) {
    ByteReader b(sector);
    if (!b.has(0, 512)) return std::nullopt;
    const std::uint8_t jump = b.u8(0);
    if (!(jump == 0xEB && b.u8(2) == 0x90) && jump != 0xE9) return std::nullopt;
    if (b.u8(510) != 0x55 || b.u8(511) != 0xAA) return std::nullopt;

    FatGeometry g;
    g.bytesPerSector = b.u16(11);
    g.sectorsPerCluster = b.u8(13);
    g.reservedSectors = b.u16(14);
    g.numberOfFats = b.u8(16);
    g.rootEntries = b.u16(17);
    const std::uint32_t total16 = b.u16(19);
    const std::uint8_t media = b.u8(21);
    const std::uint32_t fat16Size = b.u16(22);
    const std::uint32_t total32 = b.u32(32);
    const std::uint32_t fat32Size = b.u32(36);

    if (!isPowerOfTwo(g.bytesPerSector) || g.bytesPerSector < 512 || g.bytesPerSector > 4096)
        return std::nullopt;
    if (!isPowerOfTwo(g.sectorsPerCluster) || g.sectorsPerCluster > 128) return std::nullopt;
    if (g.reservedSectors == 0 || g.numberOfFats == 0 || g.numberOfFats > 4) return std::nullopt;
    if (media != 0xF0 && media < 0xF8) return std::nullopt;
    g.totalSectors = total16 != 0 ? total16 : total32;
    if (g.totalSectors == 0) return std::nullopt;

    if (fat16Size == 0) {
        // FAT32: the large FAT size field, no fixed root area.
        if (fat32Size == 0 || g.rootEntries != 0) return std::nullopt;
        g.kind = FatKind::Fat32;
        g.sectorsPerFat = fat32Size;
        g.rootCluster = b.u32(44);
    } else {
        if (g.rootEntries == 0) return std::nullopt;
        g.kind = FatKind::Fat16;
        g.sectorsPerFat = fat16Size;
    }

    const std::uint64_t bps = g.bytesPerSector;
    g.fatStart = std::uint64_t(g.reservedSectors) * bps;
    g.fatBytes = std::uint64_t(g.sectorsPerFat) * bps;
    g.rootStart = g.fatStart + g.numberOfFats * g.fatBytes;
    g.rootSize = std::uint64_t(g.rootEntries) * 32;
    // The root area ends on a sector boundary.
    g.rootSize = (g.rootSize + bps - 1) / bps * bps;
    g.dataStart = g.rootStart + g.rootSize;
    const std::uint64_t dataSector = g.dataStart / bps;
    if (dataSector >= g.totalSectors) return std::nullopt;
    const std::uint64_t clusters = (g.totalSectors - dataSector) / g.sectorsPerCluster;
    if (clusters == 0 || clusters > 0x0FFFFFF5) return std::nullopt;
    g.clusterCount = std::uint32_t(clusters);

    if (g.kind != FatKind::Fat32) g.kind = clusters < 4085 ? FatKind::Fat12 : FatKind::Fat16;
    // The FAT must hold an entry for every cluster (12, 16 or 32 bits each).
    const std::uint64_t needBits = (clusters + 2) * (g.kind == FatKind::Fat12   ? 12
                                                     : g.kind == FatKind::Fat16 ? 16
                                                                                : 32);
    if (g.fatBytes * 8 < needBits) return std::nullopt;
    if (g.kind == FatKind::Fat32 && (g.rootCluster < 2 || g.rootCluster >= clusters + 2))
        g.rootCluster = 2;
    return g;
}

}  // namespace mudlark
