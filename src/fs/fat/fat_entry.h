// One directory entry of a FAT16/FAT32 volume, live or deleted, as the readers keep it.
#pragma once

#include <cstdint>

namespace mudlark {

struct FatEntry {
    std::uint8_t attributes = 0;         // byte 11 of the slot
    std::uint8_t createTimeTenths = 0;   // byte 13
    std::uint16_t createTime = 0;        // bytes 14-15
    std::uint16_t createDate = 0;        // bytes 16-17
    std::uint16_t accessDate = 0;        // bytes 18-19
    std::uint16_t firstClusterHigh = 0;  // bytes 20-21
    std::uint16_t writeTime = 0;         // bytes 22-23
    std::uint16_t writeDate = 0;         // bytes 24-25
    std::uint16_t firstClusterLow = 0;   // bytes 26-27
    std::uint32_t fileSize = 0;          // bytes 28-31
    std::uint8_t isDeleted = 0;          // first byte 0xE5 (or its long name's)
    // The display name lives in the reader's name store.
    std::uint16_t nameLength = 0;
    std::uint32_t nameOffset = 0;
    std::uint32_t parentIndex = 0;  // index of the folder that holds this entry
    std::int32_t firstChild = -1;   // links set once the list is complete
    std::int32_t nextSibling = -1;

    std::uint32_t firstCluster() const {
        return (std::uint32_t(firstClusterHigh) << 16) | firstClusterLow;
    }
};
static_assert(sizeof(FatEntry) <= 40, "a FAT entry stays within 40 bytes");

// Folder: the directory bit without the volume-label bit (long-name slots have both).
constexpr bool isFolderAttribute(std::uint8_t a) {
    return (a & 0x18) == 0x10;
}
constexpr bool isLongNameAttribute(std::uint8_t a) {
    return (a & 0x3F) == 0x0F;
}
constexpr bool isVolumeLabelAttribute(std::uint8_t a) {
    return (a & 0x18) == 0x08 && !isLongNameAttribute(a);
}

}  // namespace mudlark
