// On-disk structures of ext2, ext3 and ext4 and their decoders. Every decoder takes the bytes
// it decodes as a span and does no I/O; every field read is bounds-checked, and every count
// that a later step uses to size a buffer or bound a walk is validated here.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "base/bytes.h"

namespace mudlark::ext {

inline constexpr std::uint16_t kSuperMagic = 0xEF53;
inline constexpr std::uint32_t kSuperOffset = 1024;  // byte of the primary superblock
inline constexpr std::uint32_t kRootInode = 2;

// Feature bits used by the reader.
inline constexpr std::uint32_t kIncompatFiletype = 0x0002;
inline constexpr std::uint32_t kIncompatExtents = 0x0040;
inline constexpr std::uint32_t kIncompat64bit = 0x0080;
inline constexpr std::uint32_t kIncompatFlexBg = 0x0200;
inline constexpr std::uint32_t kRoCompatGdtCsum = 0x0010;
inline constexpr std::uint32_t kRoCompatMetadataCsum = 0x0400;
inline constexpr std::uint32_t kCompatHasJournal = 0x0004;

// Inode flags.
inline constexpr std::uint32_t kFlagIndex = 0x1000;     // directory with an htree index
inline constexpr std::uint32_t kFlagExtents = 0x80000;  // i_block holds an extent tree
inline constexpr std::uint32_t kFlagInlineData = 0x10000000;

// Group descriptor flags.
inline constexpr std::uint16_t kGroupInodeUninit = 0x0001;
inline constexpr std::uint16_t kGroupBlockUninit = 0x0002;

// File-type field of a mode.
inline constexpr std::uint16_t kTypeMask = 0xF000;
inline constexpr std::uint16_t kTypeDir = 0x4000;
inline constexpr std::uint16_t kTypeFile = 0x8000;
inline constexpr std::uint16_t kTypeLink = 0xA000;

struct Superblock {
    std::uint32_t inodesCount = 0;
    std::uint32_t freeInodes = 0;
    std::uint64_t blocksCount = 0;
    std::uint32_t firstDataBlock = 0;
    std::uint32_t logBlockSize = 0;
    std::uint32_t blockSize = 0;
    std::uint32_t blocksPerGroup = 0;
    std::uint32_t inodesPerGroup = 0;
    std::uint32_t revision = 0;
    std::uint16_t inodeSize = 128;
    std::uint16_t descSize = 32;
    std::uint32_t featureCompat = 0;
    std::uint32_t featureIncompat = 0;
    std::uint32_t featureRoCompat = 0;
    std::uint16_t blockGroupNr = 0;  // which group's copy this is
    std::uint32_t firstInode = 11;   // first inode not reserved by the file system
    std::array<char, 16> label{};
    std::uint32_t groupCount = 0;

    bool has64bit() const { return (featureIncompat & kIncompat64bit) != 0; }
    bool hasFileType() const { return (featureIncompat & kIncompatFiletype) != 0; }
    bool hasGroupChecksums() const {
        return (featureRoCompat & (kRoCompatGdtCsum | kRoCompatMetadataCsum)) != 0;
    }
    bool hasMetadataCsum() const { return (featureRoCompat & kRoCompatMetadataCsum) != 0; }
    std::uint64_t volumeBytes() const { return blocksCount * blockSize; }
    // Block of the group descriptor table that follows this copy of the superblock.
    std::uint64_t descriptorBlock(std::uint64_t superblockByte) const {
        return superblockByte / blockSize + 1;
    }
};

// Decodes a superblock (its first 512 bytes hold every field used) and checks its fields against
// each other: magic, block size (1 KiB to 64 KiB), blocks and inodes per group (at most 8 x block
// size, the bitmap's capacity), inode size (128 for revision 0; a power of two from 128 up to the
// block size otherwise), descriptor size, group count agreeing with the inode count. nullopt when
// any test fails.
std::optional<Superblock> decodeSuperblock(Bytes sb);

// The probe of partition discovery: `sector` is the 512-byte sector at byte 1024 of a
// candidate volume. The volume's size in bytes when it is the primary superblock of a sound
// volume (a backup copy in a later group is not the start of a volume); nullopt otherwise.
std::optional<std::uint64_t> probeSuperblock(Bytes sector);

struct GroupDesc {
    std::uint64_t blockBitmap = 0;
    std::uint64_t inodeBitmap = 0;
    std::uint64_t inodeTable = 0;
    std::uint16_t flags = 0;
    std::uint32_t itableUnused = 0;
};

// Descriptor `index` of a descriptor table (descSize bytes each; the high halves only with the
// 64bit feature). nullopt when the descriptor lies outside `table`.
std::optional<GroupDesc> decodeGroupDesc(Bytes table, std::uint32_t index, const Superblock& sb);

// The fields of one inode the reader keeps.
struct Inode {
    std::uint16_t mode = 0;
    std::uint16_t linksCount = 0;
    std::uint64_t size = 0;
    std::uint32_t flags = 0;
    std::uint32_t dtime = 0;
    // Seconds since 1970 UTC with the epoch bits of the extra fields; nanoseconds where the
    // inode has them.
    std::int64_t atime = 0, ctime = 0, mtime = 0, crtime = 0;
    std::uint32_t atimeNs = 0, ctimeNs = 0, mtimeNs = 0, crtimeNs = 0;
    bool hasCrtime = false;
    std::array<std::uint8_t, 60> block{};  // i_block: block map, extent root or link text

    std::uint16_t type() const { return std::uint16_t(mode & kTypeMask); }
    bool isDir() const { return type() == kTypeDir; }
    bool isEmpty() const;  // never used: no mode, no links, no times
};

// Decodes one inode record of `inodeSize` bytes (128 bytes are always read; the extra fields
// only when the record is larger and i_extra_isize covers them).
Inode decodeInode(Bytes raw);

// The value of the "system.data" extended attribute in the extra space of a large inode
// `raw`: the bytes of an inline-data file or folder beyond the 60 of i_block. Empty when the
// inode has none; the entries and the value are bounded by the inode record.
Bytes inlineDataTail(Bytes raw);

// Extended seconds: 32-bit signed seconds plus the two epoch bits of an extra field.
std::int64_t extendTime(std::uint32_t seconds, std::uint32_t extra);

// ---- extent trees ----
inline constexpr std::uint16_t kExtentMagic = 0xF30A;
inline constexpr int kMaxExtentDepth = 5;

struct ExtentHeader {
    std::uint16_t entries = 0;
    std::uint16_t max = 0;
    std::uint16_t depth = 0;
};
// Decodes and checks a node header: magic, entries <= max, max fitting in `node` (12-byte
// header, 12-byte entries), depth at most kMaxExtentDepth.
std::optional<ExtentHeader> decodeExtentHeader(Bytes node);

struct Extent {
    std::uint32_t logical = 0;
    std::uint64_t physical = 0;
    std::uint32_t length = 0;  // blocks
    bool unwritten = false;    // allocated but never written: reads as zeros
};
// Leaf entry i of a node (after its header).
Extent decodeExtent(Bytes node, std::uint16_t i);
// Index entry i: the first logical block it covers and the child node's block.
struct ExtentIndex {
    std::uint32_t logical = 0;
    std::uint64_t child = 0;
};
ExtentIndex decodeExtentIndex(Bytes node, std::uint16_t i);

// ---- directory entries ----
struct DirEntry {
    std::uint32_t inode = 0;
    std::uint32_t recLen = 0;
    std::uint16_t nameLen = 0;
    std::uint8_t fileType = 0;  // 0 when the volume has no file-type byte
    std::string_view name;
};
// The entry at `offset` of a directory block, checked: 8 + name length <= record length <=
// the rest of the block, record length a multiple of 4. nullopt when it fails.
std::optional<DirEntry> decodeDirEntry(Bytes block, std::size_t offset, bool hasFileType);
// Bytes an entry with this name length really needs (8 + name, rounded up to 4).
constexpr std::size_t dirEntrySpace(std::size_t nameLen) {
    return (8 + nameLen + 3) & ~std::size_t(3);
}
// Whether a name could have been written by the file system: no '/' and no NUL.
bool plausibleName(std::string_view name);

// Whether a directory block is an htree interior node (a fake empty entry spanning the block
// followed by a count/limit header) rather than a leaf of names.
bool isHtreeNode(Bytes block, bool metadataCsum);

}  // namespace mudlark::ext
