/*
 * Decodes ext2/3/4 on-disk records from byte spans: the superblock, group descriptors, inodes, the
 * inline-data attribute, extent-tree nodes and directory entries. Each decoder reads little-endian
 * fields at fixed offsets and does no I/O, and no state is shared between them, so they can be
 * called in any order. decodeSuperblock cross-checks its counts against each other so later steps
 * can size buffers and bound walks from them, and probeSuperblock builds on it. decodeExtent and
 * decodeExtentIndex do not check `i` themselves; entry i lies inside the node when i is below the
 * max that decodeExtentHeader accepted.
 */
#include "fs/ext2/ext_layout.h"

#include <algorithm>
#include <cstring>

namespace mudlark::ext {

namespace {
// Zero is excluded explicitly because 0 & (0 - 1) is 0; otherwise 1024 & 1023 is 0 (accepted)
// while 96 & 95 is 64 (rejected).
bool isPowerOfTwo(std::uint64_t v) {
    return v != 0 && (v & (v - 1)) == 0;
}
}  // namespace

std::optional<Superblock> decodeSuperblock(Bytes raw) {
    ByteReader r(raw);
    // Every field used lies in the first 512 bytes, so a probe of one sector decodes it too.
    if (!r.has(0, 512) || r.u16(56) != kSuperMagic) return std::nullopt;
    Superblock sb;
    sb.inodesCount = r.u32(0);
    sb.blocksCount = r.u32(4);
    sb.freeInodes = r.u32(16);
    sb.firstDataBlock = r.u32(20);
    sb.logBlockSize = r.u32(24);
    sb.blocksPerGroup = r.u32(32);
    sb.inodesPerGroup = r.u32(40);
    sb.revision = r.u32(76);
    sb.blockGroupNr = r.u16(90);
    sb.featureCompat = r.u32(92);
    sb.featureIncompat = r.u32(96);
    sb.featureRoCompat = r.u32(100);
    std::memcpy(sb.label.data(), raw.data() + 120, 16);
    if (sb.revision > 1) return std::nullopt;
    // The first non-reserved inode of a dynamic-revision volume follows the reserved ones.
    if (sb.revision == 1 && (r.u32(84) < 11 || r.u32(84) > sb.inodesCount)) return std::nullopt;
    if (sb.revision == 1) sb.firstInode = r.u32(84);

    if (sb.logBlockSize > 6) return std::nullopt;  // 1 KiB .. 64 KiB
    // For example, logBlockSize 2 gives 1024 << 2 = 4096-byte blocks.
    sb.blockSize = 1024u << sb.logBlockSize;
    // Revision 0 has no inode-size field: its inodes are 128 bytes.
    sb.inodeSize = sb.revision == 0 ? 128 : r.u16(88);
    // A 256-byte inode on 4096-byte blocks passes; 192 fails as not a power of two, and 8192 fails
    // as larger than the block.
    if (!isPowerOfTwo(sb.inodeSize) || sb.inodeSize < 128 || sb.inodeSize > sb.blockSize)
        return std::nullopt;
    if (sb.has64bit()) {
        // Only 64bit volumes add the high half, so other volumes keep a 32-bit block count.
        sb.blocksCount |= std::uint64_t(r.u32(336)) << 32;
        sb.descSize = r.u16(254);
        if (!isPowerOfTwo(sb.descSize) || sb.descSize < 64 || sb.descSize > 1024 ||
            sb.descSize > sb.blockSize)
            return std::nullopt;
    }
    // A group's bitmap is one block, so it can describe at most blockSize * 8 items: 32768 with 4
    // KiB blocks.
    const std::uint64_t bitmapBits = std::uint64_t(sb.blockSize) * 8;
    if (sb.blocksPerGroup == 0 || sb.blocksPerGroup > bitmapBits) return std::nullopt;
    if (sb.inodesPerGroup == 0 || sb.inodesPerGroup > bitmapBits) return std::nullopt;
    if (sb.inodesCount == 0 || sb.firstDataBlock > 1 || sb.blocksCount <= sb.firstDataBlock)
        return std::nullopt;
    // 2^48 blocks is the format's limit; it also keeps byte offsets inside 64 bits.
    if (sb.blocksCount >> 48) return std::nullopt;
    // This is a ceiling division: 10000 blocks, firstDataBlock 1 and 8192 per group give (9999 +
    // 8191) / 8192 = 2 groups.
    const std::uint64_t groups =
        (sb.blocksCount - sb.firstDataBlock + sb.blocksPerGroup - 1) / sb.blocksPerGroup;
    if (groups == 0 || groups > UINT32_MAX) return std::nullopt;
    sb.groupCount = std::uint32_t(groups);
    // The inode count is the groups' inodes; a count above it points at nothing.
    if (std::uint64_t(sb.inodesCount) > groups * sb.inodesPerGroup) return std::nullopt;
    // An inode table must fit in a group of blocks.
    if (std::uint64_t(sb.inodesPerGroup) * sb.inodeSize / sb.blockSize > sb.blocksPerGroup)
        return std::nullopt;
    if (!r.ok()) return std::nullopt;
    return sb;
}

std::optional<std::uint64_t> probeSuperblock(Bytes sector) {
    // The magic is checked before decoding, and first(512) limits the decode to this sector even
    // when `sector` is longer.
    if (sector.size() < 512 || le16(sector.data() + 56) != kSuperMagic) return std::nullopt;
    auto sb = decodeSuperblock(sector.first(512));
    // A non-zero group number marks a backup copy in a later group.
    if (!sb || sb->blockGroupNr != 0) return std::nullopt;
    return sb->volumeBytes();
}

std::optional<GroupDesc> decodeGroupDesc(Bytes table, std::uint32_t index, const Superblock& sb) {
    // Without 64bit, descriptors are 32 bytes each, so the high halves beyond byte 32 are never
    // read.
    const std::size_t size = sb.has64bit() ? sb.descSize : 32;
    const std::uint64_t off = std::uint64_t(index) * size;
    if (!fits(table.size(), off, size)) return std::nullopt;
    ByteReader r(table.subspan(std::size_t(off), size));
    GroupDesc d;
    d.blockBitmap = r.u32(0);
    d.inodeBitmap = r.u32(4);
    d.inodeTable = r.u32(8);
    d.flags = r.u16(18);
    d.itableUnused = r.u16(28);
    if (size >= 64) {
        d.blockBitmap |= std::uint64_t(r.u32(32)) << 32;
        d.inodeBitmap |= std::uint64_t(r.u32(36)) << 32;
        d.inodeTable |= std::uint64_t(r.u32(40)) << 32;
        d.itableUnused |= std::uint32_t(r.u16(50)) << 16;
    }
    return d;
}

std::int64_t extendTime(std::uint32_t seconds, std::uint32_t extra) {
    // The low 32 bits are sign-extended, and each epoch bit adds 2^32: seconds 0x80000000 with
    // extra 1 gives -2^31 + 2^32 = 2^31.
    return std::int64_t(std::int32_t(seconds)) + (std::int64_t(extra & 3) << 32);
}

bool Inode::isEmpty() const {
    return mode == 0 && linksCount == 0 && dtime == 0 && ctime == 0 && mtime == 0;
}

Inode decodeInode(Bytes raw) {
    ByteReader r(raw);
    Inode n;
    // A record shorter than 128 bytes yields a default, all-zero Inode.
    if (!r.has(0, 128)) return n;
    n.mode = r.u16(0);
    n.size = r.u32(4) | (std::uint64_t(r.u32(108)) << 32);
    n.linksCount = r.u16(26);
    n.dtime = r.u32(20);
    n.flags = r.u32(32);
    std::memcpy(n.block.data(), raw.data() + 40, 60);
    const std::uint32_t at = r.u32(8), ct = r.u32(12), mt = r.u32(16);
    std::uint32_t ax = 0, cx = 0, mx = 0;
    if (raw.size() > 128) {
        // i_extra_isize: how much of the large inode's extra area is in use.
        const std::size_t extra = std::min<std::size_t>(r.u16(128), raw.size() - 128);
        // The lambda reads only a field whose four bytes end inside the used extra area, and it
        // reports whether it did.
        auto field = [&](std::size_t off, std::uint32_t& v) {
            if (off + 4 <= 128 + extra) v = r.u32(off);
            return off + 4 <= 128 + extra;
        };
        field(132, cx);
        field(136, mx);
        field(140, ax);
        std::uint32_t crt = 0, crx = 0;
        if (field(144, crt)) {
            field(148, crx);
            n.hasCrtime = true;
            n.crtime = extendTime(crt, crx);
            // The nanoseconds are the upper 30 bits of the extra word; values of 10^9 or more are
            // taken as 0.
            n.crtimeNs = (crx >> 2) < 1000000000u ? crx >> 2 : 0;
        }
    }
    auto ns = [](std::uint32_t x) { return (x >> 2) < 1000000000u ? x >> 2 : 0u; };
    n.atime = extendTime(at, ax);
    n.ctime = extendTime(ct, cx);
    n.mtime = extendTime(mt, mx);
    n.atimeNs = ns(ax);
    n.ctimeNs = ns(cx);
    n.mtimeNs = ns(mx);
    return n;
}

Bytes inlineDataTail(Bytes raw) {
    // The record needs more than the 128-byte base plus the 4-byte magic.
    if (raw.size() <= 128 + 4) return {};
    const std::size_t extra = le16(raw.data() + 128);
    // The in-inode attributes follow i_extra_isize bytes of extra fields and a 4-byte magic.
    const std::size_t start = 128 + extra;
    // The extra size must be a multiple of 4, and the magic must fit in the record.
    if ((extra & 3) != 0 || start + 4 > raw.size() || le32(raw.data() + start) != 0xEA020000u)
        return {};
    const std::size_t base = start + 4;  // value offsets count from the first entry
    const std::size_t end = raw.size();
    std::size_t p = base;
    // Each entry: name length, name index, value offset (u16), value inode (u32), value size
    // (u32), hash (u32), name; 4-byte aligned. The list ends with four zero bytes.
    while (p + 16 <= end && le32(raw.data() + p) != 0) {
        const std::size_t nameLen = raw[p];
        const std::uint8_t index = raw[p + 1];
        const std::size_t valueOff = le16(raw.data() + p + 2);
        const std::uint32_t valueInode = le32(raw.data() + p + 4);
        const std::size_t valueSize = le32(raw.data() + p + 8);
        // The name must fit in the record before it is compared.
        if (p + 16 + nameLen > end) return {};
        const std::string_view name(reinterpret_cast<const char*>(raw.data() + p + 16), nameLen);
        if (index == 7 && name == "data") {  // the "system." prefix is index 7
            // A value kept in another inode is rejected. The two tests together keep base +
            // valueOff + valueSize within `end` without overflow.
            if (valueInode != 0 || valueSize > end - base || valueOff > end - base - valueSize)
                return {};
            return raw.subspan(base + valueOff, valueSize);
        }
        // Entries are padded to 4 bytes: a 4-byte name takes 16 + 4 = 20 bytes, and a 5-byte name
        // takes 24.
        p += (16 + nameLen + 3) & ~std::size_t(3);
    }
    return {};
}

std::optional<ExtentHeader> decodeExtentHeader(Bytes node) {
    ByteReader r(node);
    if (!r.has(0, 12) || r.u16(0) != kExtentMagic) return std::nullopt;
    ExtentHeader h;
    h.entries = r.u16(2);
    h.max = r.u16(4);
    h.depth = r.u16(6);
    if (h.entries > h.max || h.depth > kMaxExtentDepth) return std::nullopt;
    // The declared max must fit after the header; for the 60-byte i_block, (60 - 12) / 12 allows
    // at most 4 entries.
    if (std::size_t(h.max) * 12 > node.size() - 12) return std::nullopt;
    return h;
}

Extent decodeExtent(Bytes node, std::uint16_t i) {
    ByteReader r(node);
    const std::size_t off = 12 + std::size_t(i) * 12;
    Extent e;
    e.logical = r.u32(off);
    std::uint16_t len = r.u16(off + 4);
    // Lengths above 32768 mark an unwritten (preallocated) extent of len - 32768 blocks.
    if (len > 32768) {
        e.unwritten = true;
        len = std::uint16_t(len - 32768);
    }
    e.length = len;
    // The 48-bit start block has its high 16 bits at +6 and its low 32 bits at +8.
    e.physical = (std::uint64_t(r.u16(off + 6)) << 32) | r.u32(off + 8);
    return e;
}

ExtentIndex decodeExtentIndex(Bytes node, std::uint16_t i) {
    ByteReader r(node);
    const std::size_t off = 12 + std::size_t(i) * 12;
    ExtentIndex x;
    x.logical = r.u32(off);
    // The child block has its low 32 bits at +4 and its high 16 bits at +8.
    x.child = r.u32(off + 4) | (std::uint64_t(r.u16(off + 8)) << 32);
    return x;
}

std::optional<DirEntry> decodeDirEntry(Bytes block, std::size_t offset, bool hasFileType) {
    if (!fits(block.size(), offset, 8)) return std::nullopt;
    const std::uint8_t* p = block.data() + offset;
    DirEntry d;
    d.inode = le32(p);
    std::uint32_t rec = le16(p + 4);
    // 64 KiB blocks store a whole-block record as 65535 (or 0).
    if (block.size() == 65536 && (rec == 65535 || (rec == 0 && offset == 0))) rec = 65536;
    // Without the file-type feature the name length is a 16-bit field and the type is 0.
    d.nameLen = hasFileType ? p[6] : le16(p + 6);
    d.fileType = hasFileType ? p[7] : 0;
    // These checks keep the record within the block and 4-byte aligned, and at least as large as
    // an entry header.
    if (rec < 8 || (rec & 3) != 0 || rec > block.size() - offset) return std::nullopt;
    if (std::size_t(d.nameLen) + 8 > rec) return std::nullopt;
    d.recLen = rec;
    d.name = std::string_view(reinterpret_cast<const char*>(p + 8), d.nameLen);
    return d;
}

bool plausibleName(std::string_view name) {
    // An empty name is rejected like one holding '/' or NUL.
    if (name.empty()) return false;
    for (char c : name)
        if (c == '/' || c == '\0') return false;
    return true;
}

bool isHtreeNode(Bytes block, bool metadataCsum) {
    if (block.size() < 16) return false;
    const std::uint8_t* p = block.data();
    std::uint32_t rec = le16(p + 4);
    if (block.size() == 65536 && (rec == 65535 || rec == 0)) rec = 65536;
    // The node's fake entry has inode 0, spans the whole block and has a zero name length.
    if (le32(p) != 0 || rec != block.size() || p[6] != 0) return false;
    // The limit counts the 8-byte index entries after the fake entry, less an 8-byte tail with
    // metadata_csum: a 4096-byte block gives 511, or 510 with checksums.
    const std::size_t limit = (block.size() - 8 - (metadataCsum ? 8 : 0)) / 8;
    const std::uint16_t lim = le16(p + 8), count = le16(p + 10);
    return lim == limit && count >= 1 && count <= lim;
}

}  // namespace mudlark::ext
