/*
 * Tests whether 512 bytes form a consistent FAT boot sector and decodes its geometry, and
 * separately spots an exFAT one. Each field check refuses the sector with nullopt. The layout sums
 * then fix where data starts and how many clusters both the data area and the FAT can hold, and
 * from those come the FAT width and type.
 */
#include "fs/fat/fat_boot_sector.h"

#include <bit>
#include <limits>

namespace mudlark {
namespace {

constexpr std::uint64_t kMaxFat12Clusters = 4084;
constexpr std::uint64_t kMaxFat16Clusters = 65524;
constexpr std::uint64_t kMaxFat32Clusters = 0x0FFFFFF5;

}  // namespace

std::optional<FatBootSector> parseFatBootSector(Bytes s) {
    if (s.size() < 512) return std::nullopt;
    const std::uint8_t* p = s.data();
    if (p[0] != 0xEB && p[0] != 0xE9) return std::nullopt;
    if (p[510] != 0x55 || p[511] != 0xAA) return std::nullopt;

    FatBootSector f;
    f.bytesPerSector = le16(p + 11);
    f.sectorsPerCluster = p[13];
    f.reservedSectors = le16(p + 14);
    f.fatCount = p[16];
    f.rootEntries = le16(p + 17);
    const std::uint32_t total16 = le16(p + 19);
    const std::uint8_t media = p[21];
    const std::uint32_t fat16Size = le16(p + 22);
    const std::uint32_t total32 = le32(p + 32);

    if (!isPowerOfTwo(f.bytesPerSector) || f.bytesPerSector < 512 || f.bytesPerSector > 4096)
        return std::nullopt;
    if (!isPowerOfTwo(f.sectorsPerCluster) || f.sectorsPerCluster > 128) return std::nullopt;
    if (f.reservedSectors == 0) return std::nullopt;
    if (f.fatCount < 1 || f.fatCount > 2) return std::nullopt;
    if (media != 0xF0 && media < 0xF8) return std::nullopt;

    f.totalSectors = total16 != 0 ? total16 : total32;
    if (f.totalSectors == 0) return std::nullopt;

    const bool fat32 = fat16Size == 0;
    if (fat32) {
        if (s.size() < 48) return std::nullopt;
        f.sectorsPerFat = le32(p + 36);
        f.rootCluster = le32(p + 44);
        if (f.sectorsPerFat == 0 || f.rootEntries != 0) return std::nullopt;
    } else {
        f.sectorsPerFat = fat16Size;
    }
    // Rounded up to whole sectors: 512 root entries of 32 bytes in 512-byte sectors give 32
    // sectors.
    f.rootDirSectors =
        (std::uint64_t(f.rootEntries) * 32 + f.bytesPerSector - 1) / f.bytesPerSector;
    // All of these are products of small on-disk fields: no overflow in 64 bits.
    const std::uint64_t meta = std::uint64_t(f.reservedSectors) +
                               std::uint64_t(f.fatCount) * f.sectorsPerFat + f.rootDirSectors;
    // Reserved sectors, FATs and the root area must leave at least one data sector.
    if (meta >= f.totalSectors) return std::nullopt;
    f.firstDataSector = meta;
    const std::uint64_t clusters = (f.totalSectors - meta) / f.sectorsPerCluster;
    if (clusters == 0) return std::nullopt;

    // FAT32 is chosen by the zero 16-bit FAT size alone; otherwise 4084 clusters or fewer means
    // 12-bit entries, so a FAT12 count never needs an upper check.
    const unsigned bits = fat32 ? 32 : (clusters <= kMaxFat12Clusters ? 12 : 16);
    // Entries the FAT itself can hold, less the two reserved ones: the usable cluster count
    // never exceeds that (a FAT that is shorter than the data area caps it).
    const std::uint64_t fatEntries = f.sectorsPerFat * f.bytesPerSector * 8 / bits;
    if (fatEntries <= 2) return std::nullopt;
    f.clusterCount = std::min(clusters, fatEntries - 2);

    if (fat32) {
        if (f.clusterCount > kMaxFat32Clusters) return std::nullopt;
        f.type = FatBootSector::Type::Fat32;
    } else if (bits == 12) {
        f.type = FatBootSector::Type::Fat12;
    } else {
        if (f.clusterCount > kMaxFat16Clusters) return std::nullopt;
        f.type = FatBootSector::Type::Fat16;
    }
    return f;
}

// Only the jump bytes and the first four characters at offset 3 are checked; the 0x55AA mark is
// not.
bool isExfatBootSector(Bytes s) {
    if (s.size() < 512) return false;
    const std::uint8_t* p = s.data();
    if (p[0] != 0xEB || (p[1] != 0x3C && p[1] != 0x58 && p[1] != 0x76)) return false;
    return p[3] == 'E' && p[4] == 'X' && p[5] == 'F' && p[6] == 'A';
}

}  // namespace mudlark
