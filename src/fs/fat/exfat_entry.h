// One entry set (file entry, stream extension, name entries) of an exFAT volume, live or
// deleted, as the exFAT reader keeps it.
#pragma once

#include <cstdint>

namespace mudlark {

struct ExFatEntry {
    std::uint8_t entryType = 0;    // file entry type: 0x85 in use, 0x05 deleted
    std::uint16_t attributes = 0;  // FileAttributes (file entry bytes 4-5)
    std::uint32_t createStamp = 0, modifyStamp = 0, accessStamp = 0;             // bytes 8-19
    std::uint8_t create10ms = 0, modify10ms = 0;                                 // bytes 20-21
    std::uint8_t createUtcOffset = 0, modifyUtcOffset = 0, accessUtcOffset = 0;  // 22-24
    std::uint8_t streamType = 0;   // 0xC0 in use, 0x40 deleted, 0 when the set had none
    std::uint8_t streamFlags = 0;  // GeneralSecondaryFlags: 1 allocation possible, 2 no FAT chain
    std::uint8_t nameLength = 0;   // NameLength in UTF-16 units
    std::uint64_t validDataLength = 0;
    std::uint32_t firstCluster = 0;
    std::uint64_t dataLength = 0;
    // The UTF-8 name lives in the reader's name store.
    std::uint32_t nameOffset = 0;
    std::uint32_t nameBytes = 0;
    std::uint32_t parentIndex = 0;  // index of the folder that holds this set
    std::uint32_t selfIndex = 0;
    std::int32_t firstChild = -1;  // links set once the list is complete
    std::int32_t nextSibling = -1;
    std::uint64_t position = 0;    // byte position of the file entry in the volume
    bool inDeletedFolder = false;  // read from the clusters of a deleted folder

    bool isDeleted() const { return (entryType & 0x80) == 0 || inDeletedFolder; }
    bool noFatChain() const { return (streamFlags & 0x02) != 0; }
};

// FileAttributes bits.
constexpr std::uint16_t kExFatReadOnly = 0x01, kExFatHidden = 0x02, kExFatSystem = 0x04,
                        kExFatDirectory = 0x10, kExFatArchive = 0x20;
// Bits that are reserved (must be zero) in a valid file entry.
constexpr std::uint16_t kExFatReservedAttributes = 0xFFC8;

constexpr bool isExFatFolder(std::uint16_t attributes) {
    return (attributes & kExFatDirectory) != 0;
}

}  // namespace mudlark
