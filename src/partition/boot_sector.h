// Boot-sector identification shared by the table scan, the sector sweep, the CLI's volume
// detection and the FAT readers. Decoders take a span and do no I/O.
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

// NTFS boot sector: jump 0xEB 0x52, 512 bytes per sector; `requireOemName` also asks for
// "NTFS" at offset 3 (the sweep does, the table scan of a GPT partition does not).
bool isNtfsBootSector(Bytes sector, bool requireOemName);
// exFAT boot sector: jump 0xEB with offset 0x3C, 0x58 or 0x76 and "EXFA" at offset 3.
bool isExfatBootSector(Bytes sector);
// HFS+ volume header (1024 bytes into its volume): "H", "+", 0x00.
bool isHfsPlusHeader(Bytes sector);
// Volume size an HFS+ header gives (block size x total blocks, both big-endian), or 0 when
// the block size is not a power of two from 512 or the product overflows.
std::uint64_t hfsPlusVolumeBytes(Bytes header);

enum class VolumeKind { None, Ntfs, Fat32, Fat16, FatUnknown, ExFat, HfsPlus };

// The kind texts the volume list shows: "NTFS", "FAT32", "FAT16", "UNKNOWN", "FAT64", "HFS+".
const char* kindText(VolumeKind kind);

struct BootSectorHit {
    VolumeKind kind = VolumeKind::None;
    std::int64_t sizeBytes = 0;  // volume size; 0 for FatUnknown, negative never
    // For HFS+, how many sectors into its volume this sector lies (2); 0 otherwise.
    std::int64_t sectorsIntoVolume = 0;
};

enum class ClassifyRoad { Table, Sweep };

// Classifies one 512-byte sector in the order NTFS, FAT/exFAT, HFS+ (HFS+ on the sweep road
// only: the table scan looks for the header two sectors into the partition itself).
BootSectorHit classifyBootSector(Bytes sector, ClassifyRoad road);

// Cheap first look for hot loops: false when the sector cannot start any known volume.
inline bool mayBeBootSector(const std::uint8_t* p) {
    return p[0] == 0xEB || p[0] == 0xE9 || p[0] == 'H';
}

}  // namespace mudlark
