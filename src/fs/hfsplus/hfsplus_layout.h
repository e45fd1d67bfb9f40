// HFS+ on-disk structures (all big-endian): the volume header, the HFS wrapper's master
// directory block, B-tree node descriptors and header records, catalog keys and records and
// extents-overflow keys. Each decoder takes a byte span, checks every field it touches and
// does no I/O.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "base/bytes.h"

namespace mudlark::hfsplus {

inline constexpr std::uint32_t kRootParentId = 1;  // parent of the root folder
inline constexpr std::uint32_t kRootFolderId = 2;
inline constexpr std::uint32_t kExtentsFileId = 3;
inline constexpr std::uint32_t kCatalogFileId = 4;
inline constexpr std::uint32_t kFirstUserId = 16;
inline constexpr std::uint32_t kVolumeHeaderOffset = 1024;

struct Extent {
    std::uint32_t startBlock = 0;
    std::uint32_t blockCount = 0;
};
using ExtentRecord = std::array<Extent, 8>;

struct ForkData {
    std::uint64_t logicalSize = 0;
    std::uint32_t totalBlocks = 0;
    ExtentRecord extents{};
};

struct VolumeHeader {
    std::uint16_t signature = 0;  // 'H+' or 'HX'
    std::uint16_t version = 0;    // 4 for H+, 5 for HX
    std::uint32_t attributes = 0;
    std::uint32_t journalInfoBlock = 0;
    std::uint32_t createDate = 0, modifyDate = 0;
    std::uint32_t fileCount = 0, folderCount = 0;
    std::uint32_t blockSize = 0;
    std::uint32_t totalBlocks = 0;
    std::uint32_t freeBlocks = 0;
    ForkData allocationFile, extentsFile, catalogFile, attributesFile;
    bool journaled() const { return (attributes & (1u << 13)) != 0; }
    bool caseSensitive() const { return signature == 0x4858; }
};

// Why a volume header was refused.
enum class HeaderError { None, Short, Signature, BlockSize, TotalBlocks };

// Decodes the 512 bytes at byte 1024 of a volume. Refuses a signature other than "H+"
// version 4 or "HX" version 5, a block size that is not a power of two from 512 to 65536,
// and a volume of 0 blocks.
std::optional<VolumeHeader> decodeVolumeHeader(Bytes b, HeaderError* why = nullptr);
bool validBlockSize(std::uint32_t blockSize);

// An HFS wrapper ("BD" master directory block at byte 1024) holding an HFS+ volume: where the
// embedded volume starts and how big it is, in bytes from the wrapper's byte 0.
struct EmbeddedVolume {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
};
std::optional<EmbeddedVolume> decodeWrapper(Bytes b);

// The probe of the sector 1024 bytes into a candidate volume: an HFS+ or HFSX volume header
// (signature, version, block size) or an HFS wrapper that embeds an HFS+ volume. Returns the
// volume's size in bytes (block size x total blocks, or the wrapper's own size); nothing when
// the sector is neither.
std::optional<std::uint64_t> probeVolumeSize(Bytes sector);

ForkData decodeForkData(const std::uint8_t* p);          // 80 bytes
ExtentRecord decodeExtentRecord(const std::uint8_t* p);  // 64 bytes

// B-tree node descriptor (first 14 bytes of every node).
enum BTreeNodeKind : std::int8_t { kLeafNode = -1, kIndexNode = 0, kHeaderNode = 1, kMapNode = 2 };
struct NodeDescriptor {
    std::uint32_t fLink = 0, bLink = 0;
    std::int8_t kind = 0;
    std::uint8_t height = 0;
    std::uint16_t numRecords = 0;
};
NodeDescriptor decodeNodeDescriptor(Bytes node);  // node.size() >= 14 is the caller's check

// The header record of a B-tree (node 0, at byte 14).
struct BTreeHeader {
    std::uint16_t depth = 0;
    std::uint32_t rootNode = 0;
    std::uint32_t leafRecords = 0;
    std::uint32_t firstLeafNode = 0, lastLeafNode = 0;
    std::uint16_t nodeSize = 0;
    std::uint16_t maxKeyLength = 0;
    std::uint32_t totalNodes = 0, freeNodes = 0;
    std::uint8_t keyCompareType = 0;
};
// Decodes the header node's first bytes. Refuses a node that is not a header node and a node
// size that is not a power of two from 512 to 32768.
std::optional<BTreeHeader> decodeBTreeHeader(Bytes node0);
bool validNodeSize(std::uint32_t nodeSize);

// The record offsets of a node, checked: each lies inside the node past the descriptor,
// before the offset table, and they ascend. `count` records are checked (the node's
// numRecords); returns how many leading offsets passed, which is numRecords for a sound node.
// `offsets` receives numRecords + 1 values (the last is the free-space offset) when they do.
std::size_t checkedRecordOffsets(Bytes node, std::uint16_t numRecords, std::uint16_t* offsets);

// One catalog record (folder or file) as found in a leaf node.
struct CatalogRecord {
    std::int16_t recordType = 0;  // 1 folder, 2 file (3, 4 threads: not decoded)
    std::uint32_t parentId = 0;
    std::uint32_t catalogId = 0;  // folder ID or file ID
    Bytes name;                   // UTF-16BE units, inside the node
    std::uint32_t createDate = 0, contentModDate = 0, attributeModDate = 0, accessDate = 0;
    std::uint16_t fileMode = 0;
    std::uint16_t flags = 0;
    ForkData dataFork, resourceFork;  // files only
};
inline constexpr std::int16_t kFolderRecord = 1, kFileRecord = 2;
inline constexpr std::int16_t kFolderThread = 3, kFileThread = 4;

// Decodes the catalog record whose key starts at `rec` (a span running to the end of the
// record area of its node). Nothing for thread records, records of other trees, names of 0 or
// more than 255 units, IDs below the root folder's, keys or records running past the span.
std::optional<CatalogRecord> decodeCatalogRecord(Bytes rec);

// Extents-overflow key and its eight extents.
struct ExtentKey {
    std::uint8_t forkType = 0;  // 0x00 data, 0xFF resource
    std::uint32_t fileId = 0;
    std::uint32_t startBlock = 0;  // file-relative block where these extents continue the fork
};
std::optional<std::pair<ExtentKey, ExtentRecord>> decodeExtentsRecord(Bytes rec);

// HFS+ dates are seconds since 1904-01-01 00:00 UTC; 0 means unset.
inline constexpr std::int64_t kHfsEpochOffset = 2082844800;  // seconds from 1904 to 1970
inline std::int64_t hfsToUnix(std::uint32_t d) {
    return std::int64_t(d) - kHfsEpochOffset;
}

}  // namespace mudlark::hfsplus
