// The geometry of a FAT volume, derived from its boot sector as the partition finder's
// structural test decodes it (whatever the OEM name).
#pragma once

#include <cstdint>
#include <optional>

#include "base/bytes.h"

namespace mudlark {

enum class FatKind { Fat12, Fat16, Fat32 };

struct FatGeometry {
    FatKind kind = FatKind::Fat32;
    std::uint32_t bytesPerSector = 512;
    std::uint32_t sectorsPerCluster = 1;
    std::uint32_t reservedSectors = 0;
    std::uint32_t numberOfFats = 0;
    std::uint32_t rootEntries = 0;    // FAT12/16 fixed root area, in 32-byte slots
    std::uint32_t sectorsPerFat = 0;  // of one FAT
    std::uint64_t totalSectors = 0;
    std::uint32_t rootCluster = 2;  // FAT32 root directory chain start

    // Derived byte positions within the volume.
    std::uint64_t fatStart = 0;      // first FAT
    std::uint64_t fatBytes = 0;      // size of one FAT
    std::uint64_t rootStart = 0;     // FAT12/16 root area (FAT32: equals dataStart)
    std::uint64_t rootSize = 0;      // FAT12/16 root area bytes (FAT32: 0)
    std::uint64_t dataStart = 0;     // cluster 2
    std::uint32_t clusterCount = 0;  // data clusters: valid numbers are 2 .. clusterCount + 1

    std::uint64_t bytesPerCluster() const {
        return std::uint64_t(bytesPerSector) * sectorsPerCluster;
    }
    std::uint64_t volumeBytes() const { return totalSectors * bytesPerSector; }
};

// Nullopt when `sector` is not a FAT boot sector (parseFatBootSector of the partition finder).
std::optional<FatGeometry> fatGeometry(Bytes sector);

}  // namespace mudlark
