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

}  // namespace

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
            const FsProbeHit& hit = id.hit;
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
