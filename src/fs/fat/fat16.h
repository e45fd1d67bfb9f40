// FAT16 volumes (and FAT12, whose layout is the same with 12-bit FAT entries): a fixed root
// directory area after the FATs.
#pragma once

#include "fs/fat/fat_reader_base.h"

namespace mudlark {

class Fat16Class : public FatReaderBase {
  protected:
    bool acceptsKind(FatKind kind) const override { return kind != FatKind::Fat32; }
    std::string notInFormatText() const override { return "Selected Drive is not in Fat16 Format"; }
    std::string findingText() const override {
        return "Finding Fat16 File And Directory entries recursively....";
    }
    std::string advancedTreeText() const override {
        return "Maintaining Tree Structure for Tree Control";
    }
    bool zeroSlotEndsCluster() const override { return false; }
    bool sweepSlotMatches(const std::uint8_t* slot, std::uint64_t clusterCount) const override;
    std::string sweepStatus(std::uint64_t position, std::uint64_t foundCount) const override;
    unsigned defaultEntryBits() const override { return 16; }
};

}  // namespace mudlark
