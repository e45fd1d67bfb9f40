// One name of an ext2/ext3/ext4 volume as the reader keeps it: a directory entry, live or
// deleted, with the inode it names. Hard links give one inode several entries.
#pragma once

#include <cstdint>

namespace mudlark {

struct InodeEntry {
    std::uint32_t nameOffset = 0;  // the name lives in the reader's name store
    std::uint32_t nameLength = 0;
    std::uint32_t inodeIndex = 0;   // inode number - 1
    std::int32_t parentIndex = -1;  // entry of the folder that holds this name
    std::int32_t firstChild = -1;
    std::int32_t nextSibling = -1;
    std::uint16_t mode = 0;     // the inode's mode, or the type the directory entry gives
    std::uint8_t fileType = 0;  // the directory entry's file-type byte (0 without one)
    std::uint8_t state = 0;     // kEntry* bits
    std::uint64_t size = 0;     // bytes, as listed (0 when the inode gives nothing usable)

    static constexpr std::uint8_t kDeleted = 0x01;   // found in a directory's slack
    static constexpr std::uint8_t kCleared = 0x02;   // its inode holds no block list any more
    static constexpr std::uint8_t kReused = 0x04;    // its inode now holds another kind of file
    static constexpr std::uint8_t kNoInode = 0x08;   // its inode could not be read
    static constexpr std::uint8_t kNoNumber = 0x10;  // its name's inode number was cleared
    static constexpr std::uint8_t kVirtual = 0x20;   // a folder of the reader's own (ORPHAN_ENTRY)

    bool deleted() const { return (state & kDeleted) != 0; }
    std::uint32_t inodeNumber() const { return inodeIndex + 1; }
};

}  // namespace mudlark
