/*
 * Decodes the HFS+ on-disk structures from big-endian byte spans: the volume header, the HFS
 * wrapper, fork data and extent records, B-tree node descriptors and header records, record offset
 * tables, and catalog and extents-overflow records. Each decoder reads fixed offsets. When a check
 * fails it returns nothing, or a shorter count for offsets, so damaged or stale nodes can be
 * handed to it. checkedRecordOffsets takes numRecords from decodeNodeDescriptor, and the offsets
 * it passes bound the record spans given to the catalog and extents decoders.
 */
#include "fs/hfsplus/hfsplus_layout.h"

namespace mudlark::hfsplus {

// A power of two has one bit set, so bs & (bs - 1) is zero. 4096 passes; 3072 (0xC00) leaves 0x800
// and fails.
bool validBlockSize(std::uint32_t bs) {
    return bs >= 512 && bs <= 65536 && (bs & (bs - 1)) == 0;
}
// The same power-of-two test as for block sizes, capped at 32768.
bool validNodeSize(std::uint32_t ns) {
    return ns >= 512 && ns <= 32768 && (ns & (ns - 1)) == 0;
}

ExtentRecord decodeExtentRecord(const std::uint8_t* p) {
    ExtentRecord r;
    // Each extent takes 8 bytes, start block then block count, so the record spans 64 bytes.
    for (int i = 0; i < 8; ++i) r[i] = {be32(p + 8 * i), be32(p + 8 * i + 4)};
    return r;
}

ForkData decodeForkData(const std::uint8_t* p) {
    ForkData f;
    // Bytes 8 to 11 are not read: total blocks comes from byte 12 and the extents from byte 16, 80
    // bytes in all.
    f.logicalSize = be64(p);
    f.totalBlocks = be32(p + 12);
    f.extents = decodeExtentRecord(p + 16);
    return f;
}

std::optional<VolumeHeader> decodeVolumeHeader(Bytes b, HeaderError* why) {
    // Stores the reason only when the caller passed somewhere to put it, then yields an empty
    // result.
    auto refuse = [why](HeaderError e) {
        if (why) *why = e;
        return std::nullopt;
    };
    if (b.size() < 512) return refuse(HeaderError::Short);
    VolumeHeader h;
    const std::uint8_t* p = b.data();
    h.signature = be16(p);
    h.version = be16(p + 2);
    // Signature and version are checked as a pair, so the second signature with version 4 is
    // refused.
    if (!((h.signature == 0x482B && h.version == 4) || (h.signature == 0x4858 && h.version == 5)))
        return refuse(HeaderError::Signature);
    h.attributes = be32(p + 4);
    h.journalInfoBlock = be32(p + 12);
    h.createDate = be32(p + 16);
    h.modifyDate = be32(p + 20);
    h.fileCount = be32(p + 32);
    h.folderCount = be32(p + 36);
    h.blockSize = be32(p + 40);
    h.totalBlocks = be32(p + 44);
    h.freeBlocks = be32(p + 48);
    // The forks are decoded only after the block size and block count pass.
    if (!validBlockSize(h.blockSize)) return refuse(HeaderError::BlockSize);
    if (h.totalBlocks == 0) return refuse(HeaderError::TotalBlocks);
    h.allocationFile = decodeForkData(p + 112);
    h.extentsFile = decodeForkData(p + 192);
    h.catalogFile = decodeForkData(p + 272);
    h.attributesFile = decodeForkData(p + 352);
    if (why) *why = HeaderError::None;
    return h;
}

std::optional<EmbeddedVolume> decodeWrapper(Bytes b) {
    if (b.size() < 162) return std::nullopt;
    const std::uint8_t* p = b.data();
    // The first two bytes must equal the wrapper signature and the bytes at 0x7C must equal the
    // HFS+ signature value that decodeVolumeHeader accepts. The embedded start and count are in
    // the wrapper's allocation blocks.
    if (be16(p) != 0x4244 || be16(p + 0x7C) != 0x482B) return std::nullopt;
    const std::uint32_t allocBlockSize = be32(p + 0x14);
    const std::uint16_t firstAllocSector = be16(p + 0x1C);
    const std::uint16_t start = be16(p + 0x7E), count = be16(p + 0x80);
    // Refuses a zero block size, a block size that is not a multiple of 512, and an empty embedded
    // volume.
    if (allocBlockSize == 0 || (allocBlockSize % 512) != 0 || count == 0) return std::nullopt;
    EmbeddedVolume v;
    // Example: first allocation sector 16, start 2 and block size 4096 give 16 x 512 + 2 x 4096 =
    // 16384.
    v.offset = std::uint64_t(firstAllocSector) * 512 + std::uint64_t(start) * allocBlockSize;
    v.size = std::uint64_t(count) * allocBlockSize;
    return v;
}

std::optional<std::uint64_t> probeVolumeSize(Bytes sector) {
    // Both factors are 32-bit, so the 64-bit product cannot overflow.
    if (auto h = decodeVolumeHeader(sector)) return std::uint64_t(h->blockSize) * h->totalBlocks;
    if (decodeWrapper(sector)) {
        // drNmAlBlks (u16 at 0x12) allocation blocks of drAlBlkSiz bytes, after drAlBlSt sectors.
        const std::uint8_t* p = sector.data();
        return std::uint64_t(be16(p + 0x1C)) * 512 + std::uint64_t(be16(p + 0x12)) * be32(p + 0x14);
    }
    return std::nullopt;
}

// Reads the first 14 bytes with no length check.
NodeDescriptor decodeNodeDescriptor(Bytes node) {
    NodeDescriptor d;
    const std::uint8_t* p = node.data();
    d.fLink = be32(p);
    d.bLink = be32(p + 4);
    d.kind = std::int8_t(p[8]);
    d.height = p[9];
    d.numRecords = be16(p + 10);
    return d;
}

std::optional<BTreeHeader> decodeBTreeHeader(Bytes node0) {
    // Needs the 14-byte descriptor plus 106 bytes of header record.
    if (node0.size() < 14 + 106) return std::nullopt;
    if (decodeNodeDescriptor(node0).kind != kHeaderNode) return std::nullopt;
    const std::uint8_t* p = node0.data() + 14;
    BTreeHeader h;
    h.depth = be16(p);
    h.rootNode = be32(p + 2);
    h.leafRecords = be32(p + 6);
    h.firstLeafNode = be32(p + 10);
    h.lastLeafNode = be32(p + 14);
    h.nodeSize = be16(p + 18);
    h.maxKeyLength = be16(p + 20);
    h.totalNodes = be32(p + 22);
    h.freeNodes = be32(p + 26);
    h.keyCompareType = p[37];
    // Node size is the only field checked; the root, leaf and node numbers are returned as read.
    if (!validNodeSize(h.nodeSize)) return std::nullopt;
    return h;
}

std::size_t checkedRecordOffsets(Bytes node, std::uint16_t numRecords, std::uint16_t* offsets) {
    const std::size_t size = node.size();
    // The offset table (numRecords + 1 entries, the last the free space) must leave room for
    // the descriptor.
    if (size < 16 || std::size_t(numRecords) + 1 > (size - 14) / 2) return 0;
    // Example: a 512-byte node with 3 records has a 4-entry table from byte 504. Each offset must
    // be at least 14 (past the descriptor) and at most 504.
    const std::size_t tableStart = size - 2 * (std::size_t(numRecords) + 1);
    std::size_t prev = 13;
    for (std::size_t i = 0; i <= numRecords; ++i) {
        // The table is stored backwards from the node's end: entry i sits at size - 2 - 2i.
        const std::size_t o = be16(node.data() + size - 2 - 2 * i);
        // Each offset past the previous one (records take at least one byte) and no further
        // than where the offset table begins.
        if (o <= prev || o > tableStart) return i == 0 ? 0 : i - 1;
        offsets[i] = std::uint16_t(o);
        prev = o;
    }
    return numRecords;
}

std::optional<CatalogRecord> decodeCatalogRecord(Bytes rec) {
    if (rec.size() < 8) return std::nullopt;
    const std::uint8_t* p = rec.data();
    // The key length excludes its own two bytes and covers the 4-byte parent ID, the 2-byte unit
    // count and the name. A one-unit name gives 8, so the record data starts at byte 10.
    const std::size_t keyLength = be16(p);
    const std::size_t nameUnits = be16(p + 6);
    if (nameUnits == 0 || nameUnits > 255 || keyLength != 6 + 2 * nameUnits) return std::nullopt;
    std::size_t dataOff = 2 + keyLength;
    if (dataOff & 1) ++dataOff;  // records start on an even byte
    if (!fits(rec.size(), dataOff, 2)) return std::nullopt;
    CatalogRecord r;
    r.parentId = be32(p + 2);
    r.name = rec.subspan(8, 2 * nameUnits);
    const std::uint8_t* d = p + dataOff;
    r.recordType = std::int16_t(be16(d));
    // Only folder records (88 bytes) and file records (248 bytes) decode; thread and unknown types
    // get 0 and are refused.
    const std::size_t need = r.recordType == kFolderRecord ? 88
                             : r.recordType == kFileRecord ? 248
                                                           : 0;
    if (need == 0 || !fits(rec.size(), dataOff, need)) return std::nullopt;
    r.flags = be16(d + 2);
    r.catalogId = be32(d + 8);
    r.createDate = be32(d + 12);
    r.contentModDate = be32(d + 16);
    r.attributeModDate = be32(d + 20);
    r.accessDate = be32(d + 24);
    r.fileMode = be16(d + 42);
    // The root folder is the only record whose parent is 1; no record has an ID below 2, and
    // IDs 3 to 15 belong to the volume's special files, which have no catalog records.
    if (r.parentId < kRootParentId || r.catalogId < kRootFolderId) return std::nullopt;
    // Example: parent 1 with ID 20 fails here, as does ID 2 with parent 16. Parent 1 with ID 2 is
    // the root and passes.
    if ((r.catalogId == kRootFolderId) != (r.parentId == kRootParentId)) return std::nullopt;
    if (r.catalogId != kRootFolderId && r.catalogId < kFirstUserId) return std::nullopt;
    if (r.parentId != kRootParentId && r.parentId != kRootFolderId && r.parentId < kFirstUserId)
        return std::nullopt;
    // Only file records have forks read; folder records keep empty default forks.
    if (r.recordType == kFileRecord) {
        r.dataFork = decodeForkData(d + 88);
        r.resourceFork = decodeForkData(d + 168);
    }
    return r;
}

std::optional<std::pair<ExtentKey, ExtentRecord>> decodeExtentsRecord(Bytes rec) {
    // A 2-byte key length, a 10-byte key and 64 bytes of extents.
    if (rec.size() < 12 + 64) return std::nullopt;
    const std::uint8_t* p = rec.data();
    if (be16(p) != 10) return std::nullopt;
    ExtentKey k;
    k.forkType = p[2];
    // Only the data and resource fork types are accepted; byte 3 is not read.
    if (k.forkType != 0x00 && k.forkType != 0xFF) return std::nullopt;
    k.fileId = be32(p + 4);
    k.startBlock = be32(p + 8);
    return std::pair{k, decodeExtentRecord(p + 12)};
}

}  // namespace mudlark::hfsplus
