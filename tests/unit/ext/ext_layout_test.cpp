// Decoders of the ext on-disk structures, on small crafted byte fixtures.
#include "fs/ext2/ext_layout.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace mudlark;
using namespace mudlark::ext;

namespace {

void put(std::vector<std::uint8_t>& b, std::size_t at, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b.at(at + i) = std::uint8_t(v >> (8 * i));
}

// A sound superblock: 4 KiB blocks, 2 groups, 256-byte inodes, revision 1.
std::vector<std::uint8_t> goodSuperblock() {
    std::vector<std::uint8_t> b(1024, 0);
    put(b, 0, 16384, 4);   // inodes
    put(b, 4, 65536, 4);   // blocks
    put(b, 20, 0, 4);      // first data block
    put(b, 24, 2, 4);      // 4 KiB
    put(b, 32, 32768, 4);  // blocks per group
    put(b, 40, 8192, 4);   // inodes per group
    put(b, 56, 0xEF53, 2);
    put(b, 76, 1, 4);    // revision 1
    put(b, 84, 11, 4);   // first inode
    put(b, 88, 256, 2);  // inode size
    put(b, 96, 0x2, 4);  // filetype
    return b;
}

}  // namespace

TEST(ExtSuperblock, AcceptsASoundOneAndRejectsInconsistentFields) {
    auto sb = decodeSuperblock(goodSuperblock());
    ASSERT_TRUE(sb);
    EXPECT_EQ(sb->blockSize, 4096u);
    EXPECT_EQ(sb->groupCount, 2u);
    EXPECT_EQ(sb->inodeSize, 256);
    EXPECT_TRUE(sb->hasFileType());

    struct Case {
        const char* what;
        std::size_t at;
        std::uint64_t value;
        int bytes;
    };
    const Case bad[] = {
        {"magic", 56, 0xEF54, 2},
        {"block size above 64 KiB", 24, 7, 4},
        {"blocks per group beyond the bitmap", 32, 32769, 4},
        {"inodes per group zero", 40, 0, 4},
        {"inode size not a power of two", 88, 384, 2},
        {"inode size above the block size", 88, 8192, 2},
        {"more inodes than the groups hold", 0, 16385, 4},
        {"first data block past the end", 20, 70000, 4},
        {"unknown revision", 76, 2, 4},
        {"first inode among the reserved ones", 84, 3, 4},
        {"64bit with a 32-byte descriptor", 96, 0x82, 4},  // desc size field left 0
    };
    for (const Case& c : bad) {
        SCOPED_TRACE(c.what);
        auto b = goodSuperblock();
        put(b, c.at, c.value, c.bytes);
        EXPECT_FALSE(decodeSuperblock(b));
    }
}

TEST(ExtSuperblock, ProbeTakesThePrimaryCopyOnlyAndGivesTheVolumeSize) {
    auto b = goodSuperblock();
    EXPECT_EQ(probeSuperblock(Bytes(b.data(), 512)), std::optional<std::uint64_t>(65536ull * 4096));
    put(b, 90, 1, 2);  // the copy kept in group 1
    EXPECT_FALSE(probeSuperblock(Bytes(b.data(), 512)));
    EXPECT_FALSE(probeSuperblock(Bytes(b.data(), 100)));
}

TEST(ExtSuperblock, RevisionZeroHasInodesOf128BytesAnd64BitAddsHighHalves) {
    auto b = goodSuperblock();
    put(b, 76, 0, 4);
    put(b, 88, 999, 2);  // not a field in revision 0
    auto sb = decodeSuperblock(b);
    ASSERT_TRUE(sb);
    EXPECT_EQ(sb->inodeSize, 128);

    b = goodSuperblock();
    put(b, 96, 0x82, 4);
    put(b, 254, 64, 2);
    put(b, 336, 1, 4);  // blocks count high half
    put(b, 32, 32768, 4);
    put(b, 0, 8192u * 32768u / 4, 4);  // keeps the inode count below the groups' capacity
    put(b, 40, 8192, 4);
    sb = decodeSuperblock(b);
    // 2^32 + 65536 blocks in groups of 32768: 131074 groups, more than the inodes need.
    ASSERT_TRUE(sb);
    EXPECT_EQ(sb->blocksCount, (std::uint64_t(1) << 32) + 65536);
    EXPECT_EQ(sb->descSize, 64);

    std::vector<std::uint8_t> table(2 * 64, 0);
    put(table, 64 + 8, 0x1234, 4);  // inode table, low
    put(table, 64 + 40, 0x56, 4);   // inode table, high
    put(table, 64 + 28, 7, 2);      // unused inodes, low
    auto d = decodeGroupDesc(table, 1, *sb);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->inodeTable, (std::uint64_t(0x56) << 32) | 0x1234);
    EXPECT_EQ(d->itableUnused, 7u);
    EXPECT_FALSE(decodeGroupDesc(table, 2, *sb));  // outside the table
}

TEST(ExtInode, TimesAreUtcSecondsWithEpochBitsAndNanoseconds) {
    EXPECT_EQ(extendTime(0, 0), 0);
    EXPECT_EQ(extendTime(0xFFFFFFFF, 0), -1);            // 1969-12-31 23:59:59
    EXPECT_EQ(extendTime(0x80000000, 1), 0x80000000LL);  // 2038-01-19 03:14:08, past 32 bits
    EXPECT_EQ(extendTime(5, 2), (std::int64_t(2) << 32) + 5);

    std::vector<std::uint8_t> raw(256, 0);
    put(raw, 0, 0x81A4, 2);
    put(raw, 16, 1000, 4);              // mtime
    put(raw, 128, 32, 2);               // extra isize
    put(raw, 136, (500u << 2) | 1, 4);  // mtime extra: 500 ns, epoch 1
    put(raw, 144, 77, 4);               // crtime
    const Inode n = decodeInode(raw);
    EXPECT_EQ(n.mtime, (std::int64_t(1) << 32) + 1000);
    EXPECT_EQ(n.mtimeNs, 500u);
    EXPECT_TRUE(n.hasCrtime);
    EXPECT_EQ(n.crtime, 77);

    put(raw, 128, 4, 2);  // the extra area ends before the time fields
    const Inode shortExtra = decodeInode(raw);
    EXPECT_EQ(shortExtra.mtime, 1000);
    EXPECT_FALSE(shortExtra.hasCrtime);
}

TEST(ExtExtents, HeaderChecksAndUnwrittenLengths) {
    std::vector<std::uint8_t> node(60, 0);
    put(node, 0, kExtentMagic, 2);
    put(node, 2, 2, 2);  // entries
    put(node, 4, 4, 2);  // max
    put(node, 12, 10, 4);
    put(node, 16, 32768 + 5, 2);  // unwritten, 5 blocks
    put(node, 18, 0x1, 2);        // physical high
    put(node, 20, 0x200, 4);
    auto h = decodeExtentHeader(node);
    ASSERT_TRUE(h);
    const Extent e = decodeExtent(node, 0);
    EXPECT_TRUE(e.unwritten);
    EXPECT_EQ(e.length, 5u);
    EXPECT_EQ(e.logical, 10u);
    EXPECT_EQ(e.physical, (std::uint64_t(1) << 32) | 0x200);

    put(node, 2, 5, 2);  // more entries than max
    EXPECT_FALSE(decodeExtentHeader(node));
    put(node, 2, 2, 2);
    put(node, 4, 5, 2);  // max does not fit in 60 bytes
    EXPECT_FALSE(decodeExtentHeader(node));
    put(node, 4, 4, 2);
    put(node, 6, 6, 2);  // deeper than any real tree
    EXPECT_FALSE(decodeExtentHeader(node));
}

TEST(ExtDirEntry, RecordAndNameLengthsStayInsideTheBlock) {
    std::vector<std::uint8_t> block(64, 0);
    struct Case {
        const char* what;
        std::uint16_t recLen;
        std::uint8_t nameLen;
        std::size_t offset;
        bool ok;
    };
    const Case cases[] = {
        {"fits", 16, 5, 0, true},
        {"whole rest of the block", 64, 5, 0, true},
        {"record shorter than its name", 12, 5, 0, false},
        {"record below 8", 4, 0, 0, false},
        {"record not a multiple of 4", 18, 5, 0, false},
        {"record past the block", 56, 5, 16, false},
        {"header past the block", 16, 1, 60, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::fill(block.begin(), block.end(), 0);
        if (c.offset + 8 <= block.size()) {
            put(block, c.offset, 12, 4);
            put(block, c.offset + 4, c.recLen, 2);
            block[c.offset + 6] = c.nameLen;
            block[c.offset + 7] = 1;
            std::memcpy(block.data() + c.offset + 8, "hello",
                        std::min<std::size_t>(5, block.size() - c.offset - 8));
        }
        auto d = decodeDirEntry(block, c.offset, true);
        EXPECT_EQ(bool(d), c.ok);
        if (d) {
            EXPECT_EQ(d->name, "hello");
        }
    }
}

TEST(ExtDirEntry, HtreeInteriorNodesAreNotLeaves) {
    std::vector<std::uint8_t> block(4096, 0);
    put(block, 4, 4096, 2);                // fake entry spanning the block
    put(block, 8, (4096 - 8 - 8) / 8, 2);  // limit, with the checksum tail
    put(block, 10, 3, 2);                  // count
    EXPECT_TRUE(isHtreeNode(block, true));
    EXPECT_FALSE(isHtreeNode(block, false));  // the limit of a volume without checksums differs
    put(block, 0, 12, 4);                     // an inode number: an ordinary (emptied) leaf
    EXPECT_FALSE(isHtreeNode(block, true));
}

// The "system.data" attribute of an inline-data inode, laid out as the kernel writes it in the
// extra space of a 256-byte inode; damaged layouts give no bytes rather than bytes of
// somewhere else.
TEST(ExtInlineData, FindsTheSystemDataValueWithinTheInode) {
    auto inodeWith = [](std::size_t nameLen, std::uint8_t index, std::size_t valueOff,
                        std::size_t valueSize, std::uint32_t magic) {
        std::vector<std::uint8_t> raw(256, 0);
        put(raw, 128, 32, 2);  // i_extra_isize
        put(raw, 160, magic, 4);
        const std::size_t e = 164;  // the first entry; value offsets count from here
        raw[e] = std::uint8_t(nameLen);
        raw[e + 1] = index;
        put(raw, e + 2, valueOff, 2);
        put(raw, e + 8, valueSize, 4);
        std::memcpy(raw.data() + e + 16, "data", std::min<std::size_t>(nameLen, 4));
        for (std::size_t i = 0; i < 40 && e + 40 + i < raw.size(); ++i)
            raw[e + 40 + i] = 'a' + i % 26;
        return raw;
    };
    struct Case {
        const char* what;
        std::size_t nameLen;
        std::uint8_t index;
        std::size_t valueOff, valueSize;
        std::uint32_t magic;
        std::size_t want;  // bytes found
    } cases[] = {
        {"sound", 4, 7, 40, 40, 0xEA020000u, 40},
        {"empty value", 4, 7, 40, 0, 0xEA020000u, 0},
        {"no attribute magic", 4, 7, 40, 40, 0, 0},
        {"another attribute", 4, 1, 40, 40, 0xEA020000u, 0},
        {"value past the inode", 4, 7, 80, 40, 0xEA020000u, 0},
        {"huge value size", 4, 7, 40, 0xFFFFFFF0u, 0xEA020000u, 0},
        {"name past the inode", 255, 7, 40, 40, 0xEA020000u, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto raw = inodeWith(c.nameLen, c.index, c.valueOff, c.valueSize, c.magic);
        const Bytes v = inlineDataTail(raw);
        ASSERT_EQ(v.size(), c.want);
        if (c.want) {
            EXPECT_EQ(v[0], 'a');
        }
    }
    EXPECT_TRUE(inlineDataTail(std::vector<std::uint8_t>(128, 0)).empty());  // a small inode
}
