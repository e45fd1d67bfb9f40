// The FAT and exFAT boot-sector tests, used by the FAT readers and, through the file-system
// registry, by the table scan, the sector sweep and the volume detection. Decoders take a
// span and do no I/O.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/bytes.h"

namespace mudlark {

// A FAT boot sector decoded by its structure (jump, geometry, FAT sizes, cluster count and
// the 0x55AA mark), not by its OEM name: volumes formatted by mkfs.fat, cameras or
// "MSWIN4.1" are recognised as well as "MSDOS5.0" ones.
struct FatBootSector {
    enum class Type { Fat12, Fat16, Fat32 };
    Type type = Type::Fat16;
    std::uint32_t bytesPerSector = 0;     // 512, 1024, 2048 or 4096
    std::uint32_t sectorsPerCluster = 0;  // power of two, 1..128
    std::uint32_t reservedSectors = 0;
    std::uint32_t fatCount = 0;  // 1 or 2
    std::uint32_t rootEntries = 0;
    std::uint64_t totalSectors = 0;    // 16-bit field, or the 32-bit one when that is 0
    std::uint64_t sectorsPerFat = 0;   // 16-bit field, or the FAT32 32-bit one
    std::uint64_t rootDirSectors = 0;  // FAT12/16 fixed root folder
    std::uint64_t firstDataSector = 0;
    std::uint64_t clusterCount = 0;  // data clusters the FAT can address (capped by its size)
    std::uint32_t rootCluster = 0;   // FAT32 only
    std::uint64_t sizeBytes() const { return totalSectors * bytesPerSector; }
};

// The structural FAT12/16/32 test. Returns nullopt for anything that is not a consistent FAT
// boot sector. FAT32 is told from FAT12/16 by the 16-bit sectors-per-FAT field (0 for FAT32),
// FAT12 from FAT16 by the cluster count (below 4085 is FAT12).
std::optional<FatBootSector> parseFatBootSector(Bytes sector);

// exFAT boot sector: jump 0xEB with offset 0x3C, 0x58 or 0x76 and "EXFA" at offset 3.
bool isExfatBootSector(Bytes sector);

}  // namespace mudlark
