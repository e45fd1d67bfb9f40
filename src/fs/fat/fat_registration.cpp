// FAT32, FAT16 and exFAT in the file-system registry.
#include "fs/fat/exfat.h"
#include "fs/fat/fat16.h"
#include "fs/fat/fat32.h"
#include "fs/fat/fat_boot_sector.h"
#include "fs/registry.h"

namespace mudlark {
namespace {

std::optional<FsProbeHit> probeFat(Bytes s, FatBootSector::Type want) {
    const auto fat = parseFatBootSector(s);
    if (!fat) return std::nullopt;
    FsProbeHit hit;
    switch (fat->type) {
        case FatBootSector::Type::Fat32:
            if (want != FatBootSector::Type::Fat32) return std::nullopt;
            hit.foundText = "found FAT 32...";
            break;
        case FatBootSector::Type::Fat16:
            if (want != FatBootSector::Type::Fat16) return std::nullopt;
            hit.foundText = "found FAT 16...";
            break;
        case FatBootSector::Type::Fat12:
            // Listed as an unknown FAT (no reader reads FAT12), found but never appended.
            if (want != FatBootSector::Type::Fat16) return std::nullopt;
            hit.foundText = "found unknown...";
            hit.listName = "UNKNOWN";
            return hit;
    }
    hit.sizeBytes = std::int64_t(fat->sizeBytes());
    const std::int64_t unit = fat->bytesPerSector / 512;
    // The first FAT starts after the reserved sectors with the media byte in entry 0.
    hit.confirmSectorIn = std::int64_t(fat->reservedSectors) * unit;
    hit.confirm = [](const std::uint8_t* p) {
        return p[0] >= 0xF0 && p[1] == 0xFF && (p[2] == 0xFF || p[2] == 0x0F);
    };
    // FAT32 keeps a copy of its boot sector in the reserved sectors (sector 6 by custom).
    const std::uint16_t backup = le16(s.data() + 50);
    if (fat->type == FatBootSector::Type::Fat32 && backup != 0 && backup != 0xFFFF &&
        backup < fat->reservedSectors)
        hit.backupCopyAt = std::int64_t(backup) * unit;
    return hit;
}

std::optional<FsProbeHit> probeExfat(Bytes s, ClassifyRoad) {
    if (!isExfatBootSector(s)) return std::nullopt;
    const std::uint8_t* p = s.data();
    const std::int64_t length = std::int64_t(le64(p + 72));
    const unsigned shift = p[108];
    const std::uint64_t sectorSize = shift >= 9 && shift <= 12 ? (1u << shift) : 512;
    FsProbeHit hit;
    hit.sizeBytes = length > 0 ? productOrZero(std::uint64_t(length), sectorSize) : 0;
    hit.foundText = "found FAT 64...";
    // The backup boot region (12 sectors) follows the main one.
    const std::int64_t unit = std::int64_t(sectorSize / 512);
    hit.backupCopyAt = 12 * unit;
    // The first FAT, where the volume's FAT offset says, opens with 0xFFFFFFF8.
    const std::uint32_t fatOffset = le32(p + 80);
    if (fatOffset >= 24) {
        hit.confirmSectorIn = std::int64_t(fatOffset) * unit;
        hit.confirm = [](const std::uint8_t* q) {
            return q[0] == 0xF8 && q[1] == 0xFF && q[2] == 0xFF && q[3] == 0xFF;
        };
    }
    return hit;
}

}  // namespace

FsDescriptor fat32FileSystem() {
    FsDescriptor d;
    d.name = "FAT32";
    d.aliases = {"fat32", "vfat"};
    d.cliName = "fat32";
    d.modes = {ScanMode::Standard, ScanMode::Advanced};
    d.probe = [](Bytes s, ClassifyRoad) { return probeFat(s, FatBootSector::Type::Fat32); };
    d.make = [] { return std::unique_ptr<FsReader>(std::make_unique<Fat32Class>()); };
    return d;
}

FsDescriptor fat16FileSystem() {
    FsDescriptor d;
    d.name = "FAT16";
    d.aliases = {"fat16", "fat", "msdos", "fat12"};
    d.cliName = "fat16";
    d.mountedName = "FAT";  // "msdos" mounts: the kind of FAT is not told
    d.modes = {ScanMode::Standard, ScanMode::Advanced};
    d.probe = [](Bytes s, ClassifyRoad) { return probeFat(s, FatBootSector::Type::Fat16); };
    d.make = [] { return std::unique_ptr<FsReader>(std::make_unique<Fat16Class>()); };
    return d;
}

FsDescriptor exfatFileSystem() {
    FsDescriptor d;
    d.name = "FAT64";
    d.aliases = {"fat64", "exfat"};
    d.cliName = "exfat";
    d.mountedName = "exFAT";
    d.modes = {ScanMode::Standard, ScanMode::Advanced};
    d.probe = probeExfat;
    d.make = [] { return std::unique_ptr<FsReader>(std::make_unique<Fat64Class>()); };
    return d;
}

}  // namespace mudlark
