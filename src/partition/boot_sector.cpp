/*
 * Decodes boot sectors and volume headers held in memory, with no disk reads. parseFatBootSector
 * checks a FAT sector's geometry field by field and derives its layout and cluster count.
 * classifyBootSector tries NTFS, exFAT, FAT and, on the sweep road only, HFS+, and returns the
 * first match with the size its header gives, passed through productOrZero so that an overflowing
 * or negative count becomes 0.
 */
#include "partition/boot_sector.h"

#include <bit>
#include <limits>

namespace mudlark {
namespace {

// Cluster-count limits: a count up to 4084 is FAT12 and up to 65524 is FAT16; a FAT32 count above
// 0x0FFFFFF5 is rejected.
constexpr std::uint64_t kMaxFat12Clusters = 4084;
constexpr std::uint64_t kMaxFat16Clusters = 65524;
constexpr std::uint64_t kMaxFat32Clusters = 0x0FFFFFF5;

bool isPowerOfTwo(std::uint64_t v) {
    return v != 0 && (v & (v - 1)) == 0;
}

// a * b as a non-negative signed 64-bit value, or 0 when it does not fit.
std::int64_t productOrZero(std::uint64_t a, std::uint64_t b) {
    // Overflow and a result above INT64_MAX both give 0, which callers read as an unknown size;
    // for example, 2^62 sectors times 512 overflows and yields 0.
    std::uint64_t r = 0;
    if (__builtin_mul_overflow(a, b, &r) ||
        r > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
        return 0;
    return std::int64_t(r);
}

}  // namespace

std::optional<FatBootSector> parseFatBootSector(Bytes s) {
    if (s.size() < 512) return std::nullopt;
    const std::uint8_t* p = s.data();
    // Only a jump opcode at byte 0 and the 0x55AA mark at byte 510 admit the sector; the OEM name
    // is never read.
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
    // A media byte of 0xF0 or 0xF8..0xFF passes; 0xF1..0xF7 and anything below 0xF0 fail.
    if (media != 0xF0 && media < 0xF8) return std::nullopt;

    f.totalSectors = total16 != 0 ? total16 : total32;
    if (f.totalSectors == 0) return std::nullopt;

    // A zero 16-bit sectors-per-FAT marks FAT32, which must then have a nonzero 32-bit FAT size
    // and no fixed root entries.
    const bool fat32 = fat16Size == 0;
    if (fat32) {
        if (s.size() < 48) return std::nullopt;
        f.sectorsPerFat = le32(p + 36);
        f.rootCluster = le32(p + 44);
        if (f.sectorsPerFat == 0 || f.rootEntries != 0) return std::nullopt;
    } else {
        f.sectorsPerFat = fat16Size;
    }
    // Rounds up: 512 root entries of 32 bytes make 16384 bytes, which is 32 sectors of 512 bytes.
    f.rootDirSectors =
        (std::uint64_t(f.rootEntries) * 32 + f.bytesPerSector - 1) / f.bytesPerSector;
    // All of these are products of small on-disk fields: no overflow in 64 bits.
    const std::uint64_t meta = std::uint64_t(f.reservedSectors) +
                               std::uint64_t(f.fatCount) * f.sectorsPerFat + f.rootDirSectors;
    if (meta >= f.totalSectors) return std::nullopt;
    f.firstDataSector = meta;
    const std::uint64_t clusters = (f.totalSectors - meta) / f.sectorsPerCluster;
    if (clusters == 0) return std::nullopt;

    // FAT12 versus FAT16 is chosen from the data area's cluster count before the FAT-size cap;
    // FAT32 was already chosen by the FAT size field.
    const unsigned bits = fat32 ? 32 : (clusters <= kMaxFat12Clusters ? 12 : 16);
    // Entries the FAT itself can hold, less the two reserved ones: the usable cluster count
    // never exceeds that (a FAT that is shorter than the data area caps it).
    const std::uint64_t fatEntries = f.sectorsPerFat * f.bytesPerSector * 8 / bits;
    // Example: a FAT16 FAT of 256 sectors of 512 bytes holds 256*512*8/16 = 65536 entries, so at
    // most 65534 clusters are usable.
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

bool isNtfsBootSector(Bytes s, bool requireOemName) {
    if (s.size() < 512) return false;
    const std::uint8_t* p = s.data();
    if (p[0] != 0xEB || p[1] != 0x52) return false;
    if (requireOemName && (p[3] != 'N' || p[4] != 'T' || p[5] != 'F' || p[6] != 'S')) return false;
    return le16(p + 11) == 512;
}

bool isExfatBootSector(Bytes s) {
    if (s.size() < 512) return false;
    const std::uint8_t* p = s.data();
    // Three jump offsets are allowed; bytes 3..6 must spell four letters of the OEM name.
    if (p[0] != 0xEB || (p[1] != 0x3C && p[1] != 0x58 && p[1] != 0x76)) return false;
    return p[3] == 'E' && p[4] == 'X' && p[5] == 'F' && p[6] == 'A';
}

bool isHfsPlusHeader(Bytes s) {
    return s.size() >= 3 && s[0] == 'H' && s[1] == '+' && s[2] == 0x00;
}

std::uint64_t hfsPlusVolumeBytes(Bytes h) {
    if (h.size() < 48) return 0;
    // The block size is at offset 40 and the total blocks at 44, both big-endian; a block size
    // that is not a power of two, or is under 512, gives 0.
    const std::uint64_t blockSize = be32(h.data() + 40);
    const std::uint64_t blocks = be32(h.data() + 44);
    if (!isPowerOfTwo(blockSize) || blockSize < 512) return 0;
    return blockSize * blocks;  // both 32-bit: fits in 64 bits
}

const char* kindText(VolumeKind kind) {
    switch (kind) {
        case VolumeKind::Ntfs:
            return "NTFS";
        case VolumeKind::Fat32:
            return "FAT32";
        case VolumeKind::Fat16:
            return "FAT16";
        case VolumeKind::FatUnknown:
            return "UNKNOWN";
        case VolumeKind::ExFat:
            return "FAT64";
        case VolumeKind::HfsPlus:
            return "HFS+";
        case VolumeKind::None:
            break;
    }
    return "";
}

BootSectorHit classifyBootSector(Bytes s, ClassifyRoad road) {
    BootSectorHit hit;
    if (s.size() < 512) return hit;
    const std::uint8_t* p = s.data();
    // NTFS is tried first; the sweep road also requires the "NTFS" OEM name, while the table road
    // does not.
    if (isNtfsBootSector(s, road == ClassifyRoad::Sweep)) {
        // Signed on disk: a negative count gives a size that no caller accepts.
        const std::int64_t sectors = std::int64_t(le64(p + 40));
        hit.kind = VolumeKind::Ntfs;
        hit.sizeBytes = sectors > 0 ? productOrZero(std::uint64_t(sectors), 512) : 0;
        return hit;
    }
    if (isExfatBootSector(s)) {
        const std::int64_t length = std::int64_t(le64(p + 72));
        // Byte 108 is a sector-size shift: 9..12 give 512..4096 bytes and anything else falls back
        // to 512. For example, a length of 2,000,000 with shift 9 gives 1,024,000,000 bytes.
        const unsigned shift = p[108];
        const std::uint64_t sectorSize = shift >= 9 && shift <= 12 ? (1u << shift) : 512;
        hit.kind = VolumeKind::ExFat;
        hit.sizeBytes = length > 0 ? productOrZero(std::uint64_t(length), sectorSize) : 0;
        return hit;
    }
    if (auto fat = parseFatBootSector(s)) {
        switch (fat->type) {
            case FatBootSector::Type::Fat32:
                hit.kind = VolumeKind::Fat32;
                break;
            case FatBootSector::Type::Fat16:
                hit.kind = VolumeKind::Fat16;
                break;
            case FatBootSector::Type::Fat12:
                hit.kind = VolumeKind::FatUnknown;
                break;
        }
        hit.sizeBytes = hit.kind == VolumeKind::FatUnknown ? 0 : std::int64_t(fat->sizeBytes());
        return hit;
    }
    if (road == ClassifyRoad::Sweep && isHfsPlusHeader(s)) {
        hit.kind = VolumeKind::HfsPlus;
        // Multiplying by 1 only converts to signed, which turns a size above INT64_MAX into 0.
        hit.sizeBytes = productOrZero(hfsPlusVolumeBytes(s), 1);
        // The header lies 1024 bytes into its volume, which is two 512-byte sectors.
        hit.sectorsIntoVolume = 2;
        return hit;
    }
    return hit;
}

}  // namespace mudlark
