// FAT32 volumes: root directory as a cluster chain, 28-bit FAT entries, the recycle bin's
// "$I"/"$R" pairs directly in "$RECYCLE.BIN".
#pragma once

#include "fs/fat/fat_reader_base.h"

namespace mudlark {

class Fat32Class : public FatReaderBase {
  public:
    RecycleLayout recycleLayout() const override { return RecycleLayout::Direct; }

  protected:
    bool acceptsKind(FatKind kind) const override { return kind == FatKind::Fat32; }
    std::string notInFormatText() const override { return "Selected Drive is not in Fat32 Format"; }
    std::string findingText() const override {
        return "Finding Fat32 File And Directory entries recursively....";
    }
    std::string advancedTreeText() const override {
        return "Maintaining TreeStructure for Tree Control";
    }
    bool zeroSlotEndsCluster() const override { return true; }
    bool sweepSlotMatches(const std::uint8_t* slot, std::uint64_t clusterCount) const override;
    std::string sweepStatus(std::uint64_t position, std::uint64_t foundCount) const override;
    unsigned defaultEntryBits() const override { return 32; }
};

}  // namespace mudlark
