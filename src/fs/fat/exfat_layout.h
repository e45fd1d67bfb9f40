// exFAT on-disk structures: the boot sector, directory entry sets and time stamps. Every
// decoder takes bytes and does no I/O; the fields are validated before anything derived from
// them is used.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/bytes.h"
#include "fs/common/text.h"
#include "fs/fat/exfat_entry.h"

namespace mudlark {

// FAT entry values of exFAT.
constexpr std::uint32_t kExFatEndOfChain = 0xFFFFFFFF;
constexpr std::uint32_t kExFatBadCluster = 0xFFFFFFF7;
// A directory holds at most 256 MiB of entries.
constexpr std::uint64_t kExFatMaxDirectoryBytes = std::uint64_t(256) << 20;
// The longest entry set: file entry, stream extension and 17 name entries (255 characters).
constexpr std::size_t kExFatMaxSetSlots = 19;

struct ExFatGeometry {
    unsigned sectorShift = 9;   // BytesPerSectorShift
    unsigned clusterShift = 0;  // SectorsPerClusterShift
    std::uint64_t volumeBytes = 0;
    std::uint64_t fatStart = 0, fatBytes = 0;
    std::uint64_t heapStart = 0;
    std::uint32_t clusterCount = 0;
    std::uint32_t rootCluster = 0;
    std::uint8_t numberOfFats = 1;
    bool secondFatActive = false;  // VolumeFlags bit 0 (TexFAT)

    std::uint64_t bytesPerSector() const { return std::uint64_t(1) << sectorShift; }
    std::uint64_t bytesPerCluster() const {
        return std::uint64_t(1) << (sectorShift + clusterShift);
    }
    // Byte position of cluster n (n >= 2).
    std::uint64_t clusterPosition(std::uint32_t n) const {
        return heapStart + (std::uint64_t(n - 2) << (sectorShift + clusterShift));
    }
    // One past the highest cluster number.
    std::uint64_t clusterLimit() const { return std::uint64_t(clusterCount) + 2; }
};

enum class ExFatBootStatus { Ok, NotExFat, BadField };

struct ExFatBoot {
    ExFatBootStatus status = ExFatBootStatus::NotExFat;
    ExFatGeometry geometry;
    std::string problem;  // which field is impossible (BadField)
};

// True when `sector` carries the exFAT signature ("EXFAT   " at byte 3).
bool hasExFatSignature(Bytes sector);
// Decodes and checks a main or backup boot sector (512 bytes at least).
ExFatBoot decodeExFatBoot(Bytes sector);

// Decodes the entry set whose file entry (type 0x85 or 0x05) starts at byte `off` of `dir`.
// Exactly SecondaryCount secondary entries are taken, and never a byte past `dir`: the
// stream extension, then the name entries, the name cut at NameLength. A deleted set ends at
// the first slot that is in use (a later set written over its tail). `slots` receives the
// number of slots the set covers (at least 1). False when `off` does not hold a file entry.
bool decodeEntrySet(Bytes dir, std::size_t off, ExFatEntry& e, std::u16string& name,
                    std::size_t& slots);

// The advanced sweep's test of the slot at `off`: a file entry with clear reserved fields and
// attribute bits, a stream extension with clear reserved fields, and as many name entries as
// NameLength needs, all inside `buf`. Returns the slots of the set, 0 when it is none.
std::size_t sweepEntrySet(Bytes buf, std::size_t off);

// A time stamp with its 10-millisecond part (0..199) and its UTC-offset byte (bit 7 set:
// the low 7 bits are a signed count of 15-minute steps). With a valid offset the result is
// the real UTC time; without one the stamp's fields are taken as they are.
std::optional<Timestamp> exFatTime(std::uint32_t stamp, std::uint8_t tenMs, std::uint8_t utcOffset);
// The list text of a stamp: with a valid offset the moment in the process's time zone, without
// one the stamp's own fields.
std::string exFatTimeText(std::uint32_t stamp, std::uint8_t utcOffset);

}  // namespace mudlark
