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
