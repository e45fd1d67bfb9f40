// The sector sweep: every 512-byte sector from the start sector to the end of the source is
// tested for a boot sector (NTFS, FAT16, FAT32, exFAT) or an HFS+ volume header.
#include <cerrno>
#include <cstdint>
#include <vector>

#include "partition/boot_sector.h"
#include "partition/partition.h"

namespace mudlark {
namespace {

constexpr std::int64_t kMib = 1048576;
constexpr std::uint64_t kMaxHfsMib = 20971519;

std::uint64_t addSaturating(std::uint64_t a, std::uint64_t b) {
    std::uint64_t r = 0;
    return __builtin_add_overflow(a, b, &r) ? UINT64_MAX : r;
}

}  // namespace

int Partition::sweepSectors(readWriteInterface& reader) {
    appended_ = 0;
    ntfsCount_ = 0;
    failedAtByte_ = -1;
    setStatus(kStatusSweeping);

    const std::uint64_t totalSectors = reader.sizeBytes() / 512;
    const std::uint64_t startSector = customStartSector > 0 ? std::uint64_t(customStartSector) : 0;
    // The sweep stops before the first block that starts beyond the end byte (0: no end).
    std::uint64_t endByte = 0;
    if (customEndSector > 0)
        endByte = std::uint64_t(customEndSector) <= UINT64_MAX / 512
                      ? std::uint64_t(customEndSector) * 512
                      : UINT64_MAX;
    if (observer) observer->setRange(0, 1000);

    std::vector<std::uint8_t> block(kBlockBytes);
    std::uint64_t current = startSector;
    reader.baseOffset = 0;

    while (current < totalSectors) {
        const std::uint64_t blockPos = current * 512;  // current < totalSectors: no overflow
        if (endByte != 0 && endByte < blockPos) break;
        // The last block may be shorter than 1 MiB: every sector that exists is examined.
        const std::uint64_t left = totalSectors - current;
        const std::uint32_t sectorsInBlock =
            left < kBlockBytes / 512 ? std::uint32_t(left) : kBlockBytes / 512;
        if (!reader.readAt(std::int64_t(blockPos), block.data(), sectorsInBlock * 512)) {
            failedAtByte_ = std::int64_t(blockPos);
            return EIO;
        }

        std::uint64_t i = 0;  // may grow past the block by a jump over a found volume
        while (i < sectorsInBlock) {
            if (control && control->poll()) {
                setStatus(kStatusSweepStopped);
                return 1;
            }
            const std::uint8_t* p = block.data() + i * 512;
            if (!mayBeBootSector(p)) {
                ++i;
                continue;
            }
            const BootSectorHit hit = classifyBootSector(Bytes(p, 512), ClassifyRoad::Sweep);
            if (hit.kind == VolumeKind::None) {
                ++i;
                continue;
            }
            const std::uint64_t hitSector = current + i;
            // Sectors from the hit to the first sector after the volume (0: not accepted).
            std::uint64_t jump = 0;
            VolumeEntry e;
            e.startSector = std::int64_t(hitSector);
            switch (hit.kind) {
                case VolumeKind::Ntfs:
                    if (hit.sizeBytes >= kMib) {
                        e.fileSystem = "NTFS";
                        e.sizeText = std::to_string(hit.sizeBytes / kMib) + "   MB";
                        append(e);
                        setStatus("found NTFS " + std::to_string(++ntfsCount_) + "...");
                        // The count leaves out the backup boot sector in the volume's last
                        // sector: the volume ends one sector later.
                        jump = std::uint64_t(hit.sizeBytes / 512) + 1;
                    }
                    break;
                case VolumeKind::Fat32:
                case VolumeKind::Fat16:
                case VolumeKind::FatUnknown:
                case VolumeKind::ExFat:
                    setStatus(hit.kind == VolumeKind::Fat32   ? "found FAT 32..."
                              : hit.kind == VolumeKind::Fat16 ? "found FAT 16..."
                              : hit.kind == VolumeKind::ExFat ? "found FAT 64..."
                                                              : "found unknown...");
                    if (hit.sizeBytes >= kMib) {
                        e.fileSystem = kindText(hit.kind);
                        e.sizeText = std::to_string(hit.sizeBytes / kMib) + "  MB";
                        append(e);
                        jump = std::uint64_t(hit.sizeBytes / 512);
                    }
                    break;
                case VolumeKind::HfsPlus: {
                    const std::uint64_t mib = std::uint64_t(hit.sizeBytes) / kMib;
                    // The header lies two sectors into its volume.
                    if (mib >= 1 && mib <= kMaxHfsMib && hitSector >= 2) {
                        setStatus("found HFS+...");
                        e.fileSystem = "HFS+";
                        e.sizeText = std::to_string(mib) + "  MB";
                        e.startSector = std::int64_t(hitSector - 2);
                        append(e);
                        jump = std::uint64_t(hit.sizeBytes / 512) - 2;
                    }
                    break;
                }
                case VolumeKind::None:
                    break;
            }
            if (stopping()) return 1;  // the status keeps the last "found" text
            i = skipFoundVolumes && jump > 0 ? addSaturating(i, jump) : i + 1;
        }

        current = addSaturating(current, i);
        if (observer) {
            const double done =
                current >= totalSectors ? 1.0 : double(current) / double(totalSectors);
            observer->setPosition(std::int64_t(done * 1000.0));
        }
    }
    return 1;
}

}  // namespace mudlark
