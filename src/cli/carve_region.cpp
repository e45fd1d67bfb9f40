#include "cli/carve_region.h"

#include <algorithm>
#include <cstdlib>

#include "fs/common/volume_size.h"
#include "results/scan_driver.h"

namespace mudlark::cli {
namespace {

constexpr std::uint64_t kMiB = 1048576;

// Unallocated byte ranges of a scanned volume, relative to its first byte.
bool freeRangesOf(const FsReader& reader, std::vector<CarveRange>& out) {
    std::vector<ByteRange> ranges;
    if (!reader.freeRanges(ranges)) return false;
    out.clear();
    for (const ByteRange& r : ranges) out.push_back({r.offset, r.length});
    return true;
}

// The bytes of `volume` from its start sector: its size text (whole MiB), with the last
// partial MiB the rounding left out; a size text of 0 MiB gives 0 (refused by the caller).
void volumeRegion(const VolumeEntry& volume, CarveRegion& out) {
    const std::uint64_t srcSize = currentSource()->sizeBytes();
    out.start = std::uint64_t(volume.startSector) * 512;
    const std::uint64_t room = srcSize - std::min(srcSize, out.start);
    out.size = std::atoll(volume.sizeText.c_str()) > 0 ? volumeSizeHint(volume.sizeText, room) : 0;
}

}  // namespace

bool resolveCarveRegion(const VolumeArgs& a, bool freeSpace, CarveRegion& out, std::string& why) {
    const bool volumeGiven = a.partition || a.startSector;
    if (freeSpace) {
        // The volume's file system must be read to know what is free.
        VolumeEntry volume;
        auto reader = scanVolume(a, volume);
        if (!reader) {
            why = "--free-space needs a volume whose file system can be read";
            return false;
        }
        volumeRegion(volume, out);
        if (!freeRangesOf(*reader, out.ranges)) {
            why = "the free space of this " + volume.fileSystem + " volume is not known";
            return false;
        }
        if (out.size == 0) {
            why = kZeroSizeVolumeText;
            return false;
        }
        return true;
    }
    if (a.partition) {
        VolumeEntry volume;
        if (!openVolume(a, volume)) {
            why.clear();  // already said
            return false;
        }
        volumeRegion(volume, out);
    } else {
        readWriteInterface* source = openSourceOrFail(a.source);
        if (!source) {
            why.clear();  // already said
            return false;
        }
        const std::uint64_t srcSize = source->sizeBytes();
        if (volumeGiven) {
            if (*a.startSector < 0 || std::uint64_t(*a.startSector) * 512 >= srcSize) {
                why = "start sector outside the source";
                return false;
            }
            if (a.sizeMib && *a.sizeMib < 0) {
                why = "--size-mib must not be negative";
                return false;
            }
            out.start = std::uint64_t(*a.startSector) * 512;
            const std::uint64_t room = srcSize - out.start;
            out.size =
                a.sizeMib ? std::min<std::uint64_t>(std::uint64_t(*a.sizeMib) * kMiB, room) : room;
        } else {
            out.start = 0;
            out.size = srcSize;
        }
    }
    if (out.size == 0) {
        why = kZeroSizeVolumeText;
        return false;
    }
    return true;
}

}  // namespace mudlark::cli
