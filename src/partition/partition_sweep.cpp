// The sector sweep: every 512-byte sector from the start sector to the end of the source is
// tested by every swept file system of the registry (boot sectors, volume headers).
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <vector>

#include "fs/registry.h"
#include "partition/partition.h"

namespace mudlark {
namespace {

constexpr std::int64_t kMib = 1048576;

std::uint64_t addSaturating(std::uint64_t a, std::uint64_t b) {
    std::uint64_t r = 0;
    return __builtin_add_overflow(a, b, &r) ? UINT64_MAX : r;
}

// Whether the structure `hit` names lies where it should for a volume starting at `start`.
bool confirmedAt(readWriteInterface& reader, const FsProbeHit& hit, std::uint64_t start) {
    if (!hit.confirm || hit.confirmSectorIn < 0) return false;
    const std::uint64_t at = addSaturating(start, std::uint64_t(hit.confirmSectorIn));
    if (at >= reader.sizeBytes() / 512) return false;
    std::uint8_t sector[512];
    return reader.readDirect(at * 512, sector, 512) == 512 && hit.confirm(sector);
}

}  // namespace

// A boot sector that may be its volume's backup copy: false when it is the copy of a volume
// already listed (not listed again); otherwise true, with hit.backupSectorsIn set when the
// sector is a backup whose volume starts before it (its primary lost). A copy is told from a
// primary by the volume's own structures (its FAT or MFT where the boot sector places them).
bool Partition::placeBackup(readWriteInterface& reader, const FsDescriptor& fs, FsProbeHit& hit,
                            std::uint64_t hitSector, const std::vector<FoundVolume>& found) {
    if (hit.backupCopyAt <= 0 || hit.backupSectorsIn > 0 ||
        std::uint64_t(hit.backupCopyAt) > hitSector)
        return true;
    const std::uint64_t backupStart = hitSector - std::uint64_t(hit.backupCopyAt);
    for (const FoundVolume& v : found)
        if (v.fs == &fs && v.start == backupStart) return false;
    // A volume whose own structures lie where a primary at this sector would place them
    // starts here; one whose structures lie where a backup places them starts before it. With
    // neither (both damaged) the sector is taken as the primary.
    const bool backup =
        confirmedAt(reader, hit, backupStart) && !confirmedAt(reader, hit, hitSector);
    if (backup) hit.backupSectorsIn = hit.backupCopyAt;
    return true;
}

int Partition::sweepSectors(readWriteInterface& reader) {
    appended_ = 0;
    foundCounts_.clear();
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
    std::vector<FoundVolume> found;

    while (current < totalSectors) {
        const std::uint64_t blockPos = current * 512;  // current < totalSectors: no overflow
        if (endByte != 0 && endByte < blockPos) break;
        // The last block may be shorter than 1 MiB: every sector that exists is examined.
        const std::uint64_t left = totalSectors - current;
        const std::uint32_t sectorsInBlock =
            left < kBlockBytes / 512 ? std::uint32_t(left) : kBlockBytes / 512;
        std::string why;
        if (reader.readDirect(blockPos, block.data(), sectorsInBlock * 512, &why) !=
            std::int64_t(sectorsInBlock) * 512) {
            failedAtByte_ = std::int64_t(blockPos);
            if (observer)
                observer->readError(blockPos, sectorsInBlock * 512,
                                    why.empty() ? "the source ends early" : why);
            return EIO;
        }

        std::uint64_t i = 0;  // may grow past the block by a jump over a found volume
        while (i < sectorsInBlock) {
            if (control && control->poll()) {
                setStatus(kStatusSweepStopped);
                return 1;
            }
            const std::uint8_t* p = block.data() + i * 512;
            if (!mayBeProbeSector(p)) {
                ++i;
                continue;
            }
            const Identified id = identifySector(Bytes(p, 512), ClassifyRoad::Sweep);
            if (!id) {
                ++i;
                continue;
            }
            const std::uint64_t hitSector = current + i;
            FsProbeHit hit = id.hit;
            if (!placeBackup(reader, *id.fs, hit, hitSector, found)) {
                ++i;  // the backup copy of a volume already listed
                continue;
            }
            // How far into its volume the sector lies (a header 1024 bytes in, a backup).
            const std::uint64_t into =
                id.fs->probeOffset / 512 +
                std::uint64_t(std::max<std::int64_t>(0, hit.backupSectorsIn));
            const bool accepted = hit.sizeBytes >= kMib && !hit.listName && hitSector >= into;
            // Sectors from the hit to the first sector after the volume (0: not accepted).
            std::uint64_t jump = 0;
            if (accepted) {
                VolumeEntry e;
                e.startSector = std::int64_t(hitSector - into);
                e.fileSystem = id.listName;
                e.sizeText = std::to_string(hit.sizeBytes / kMib) + hit.sizeBlanks + "MB";
                e.fromBackup = hit.backupSectorsIn > 0;
                found.push_back({id.fs, std::uint64_t(e.startSector)});
                append(e);
                jump =
                    std::uint64_t(hit.sizeBytes / 512) + std::uint64_t(hit.trailingSectors) - into;
            }
            if (accepted || !hasCount(hit.foundText))
                setStatus(foundText(hit.foundText, *id.fs, accepted));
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
