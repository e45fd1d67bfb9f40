// The allocation table of a FAT volume, read from the volume in 1 MiB blocks the first time
// an entry of a block is asked for, and the cluster-chain walk over it.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "disk/volume_view.h"

namespace mudlark {

// How a cluster chain ended.
enum class ChainEnd {
    EndMark,     // a proper end-of-chain value
    Free,        // an entry of 0 (a deleted file's or folder's chain)
    Bad,         // a bad-cluster mark or a reserved value
    OutOfRange,  // a cluster number outside the volume
    Cycle,       // the chain came back to one of its clusters
    Limit        // the caller's cluster limit was reached
};

class FatTable {
  public:
    // `position`: byte position of the FAT within the volume; `entryBits`: 12, 16 or 32;
    // `clusterLimit`: one past the highest valid cluster number; `availableBytes`: how many
    // bytes of FAT may be read (the FAT's size, or what the volume holds after `position`).
    void reset(const VolumeView* view, std::uint64_t position, unsigned entryBits,
               std::uint32_t clusterLimit, std::uint64_t availableBytes);
    void clear();

    // The entry of `cluster` (FAT32: the low 28 bits). Clusters beyond the table read as 0.
    std::uint32_t entry(std::uint32_t cluster);
    bool isEndMark(std::uint32_t value) const { return value >= endMark_; }
    bool isBad(std::uint32_t value) const { return value >= badMark_ && value < endMark_; }
    bool validCluster(std::uint32_t c) const { return c >= 2 && c < clusterLimit_; }
    std::uint32_t clusterLimit() const { return clusterLimit_; }
    unsigned entryBits() const { return bits_; }

    // Appends the chain that starts at `first` (included) to `out`, at most `maxClusters`
    // clusters. A chain that comes back to one of its clusters, leaves the volume or meets a
    // free or bad entry ends there with what was gathered.
    ChainEnd collectChain(std::uint32_t first, std::vector<std::uint32_t>& out,
                          std::uint64_t maxClusters);

  private:
    static constexpr std::uint64_t kBlock = 1 << 20;
    std::uint8_t byteAt(std::uint64_t offset);

    const VolumeView* view_ = nullptr;
    std::uint64_t position_ = 0;
    std::uint64_t bytes_ = 0;
    unsigned bits_ = 32;
    std::uint32_t clusterLimit_ = 0;
    std::uint32_t endMark_ = 0x0FFFFFF8, badMark_ = 0x0FFFFFF7;
    std::vector<std::unique_ptr<std::uint8_t[]>> blocks_;
    // Clusters of the chain being walked (cycle detection), cleared after each walk.
    std::vector<std::uint64_t> inChain_;
};

}  // namespace mudlark
