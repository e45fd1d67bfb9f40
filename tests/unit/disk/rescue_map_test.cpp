// GNU ddrescue map files and the reader layer that turns bytes not rescued into read errors.
#include "disk/rescue_map.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "disk/map_file_read_seek.h"
#include "disk/mem_read_seek.h"

namespace {

using mudlark::MapFileReadSeek;
using mudlark::MemReadSeek;
using mudlark::RescueMap;

// As ddrescue 1.27 writes it: comments, the status line, then pos/size/status blocks.
const char* kMap =
    "# Mapfile. Created by GNU ddrescue version 1.27\n"
    "# Command line: ddrescue /dev/sdb disk.img disk.map\n"
    "# current_pos  current_status  current_pass\n"
    "0x00002000     +               1\n"
    "#      pos        size  status\n"
    "0x00000000  0x00001000  +\n"
    "0x00001000  0x00000200  -\n"
    "0x00001200  0x00000E00  +\n"
    "0x00002000  0x00001000  /\n"
    "12288       4096        +   # decimal is fine too\n";

TEST(RescueMap, ParsesWhatDdrescueWritesAndRefusesWhatItDoesNot) {
    RescueMap m;
    std::string why;
    ASSERT_TRUE(m.parse(kMap, &why)) << why;
    ASSERT_EQ(m.blocks().size(), 5u);
    EXPECT_EQ(m.rescuedBytes(), 0x1000u + 0xE00u + 4096u);

    struct Bad {
        const char* text;
        const char* reason;
    } bad[] = {
        {"", "no blocks"},
        {"hello world\n", "line 1: not a ddrescue map file"},
        {"0 +\n0x0 0x200 X\n", "line 2: expected \"pos size status\""},
        {"0 +\n0x0 0x200\n", "line 2"},
        {"0 +\n-5 0x200 +\n", "line 2"},
        {"0 +\n0xFFFFFFFFFFFFFFFF 2 +\n", "past the largest offset"},
    };
    for (const auto& b : bad) {
        SCOPED_TRACE(b.text);
        EXPECT_FALSE(m.parse(b.text, &why));
        EXPECT_NE(why.find(b.reason), std::string::npos) << why;
        EXPECT_TRUE(m.blocks().empty());
    }
}

TEST(RescueMap, FirstMissingRangeWithItsStatus) {
    RescueMap m;
    ASSERT_TRUE(m.parse(kMap));
    struct Case {
        std::uint64_t off, n;
        bool missing;
        std::uint64_t pos, size;
        char status;
    } cases[] = {
        {0, 0x1000, false, 0, 0, 0},               // wholly rescued
        {0xF00, 0x400, true, 0x1000, 0x200, '-'},  // runs into the bad sectors
        {0x1100, 0x10, true, 0x1100, 0x10, '-'},   // inside them, clipped to the read
        {0x1200, 0xE00, false, 0, 0, 0},
        {0x1F00, 0x200, true, 0x2000, 0x100, '/'},
        {0x3000, 0x1000, false, 0, 0, 0},
        {0x3F00, 0x200, true, 0x4000, 0x100, '\0'},  // past the map's end: not in the map
        {0x1000, 0, false, 0, 0, 0},                 // nothing asked
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.off);
        RescueMap::Block b;
        ASSERT_EQ(m.firstMissing(c.off, c.n, b), c.missing);
        if (!c.missing) continue;
        EXPECT_EQ(b.pos, c.pos);
        EXPECT_EQ(b.size, c.size);
        EXPECT_EQ(b.status, c.status);
    }
}

TEST(RescueMap, OverlappingBlocksNeverMakeBadBytesRescued) {
    RescueMap m;
    ASSERT_TRUE(m.parse("0 +\n0 0x2000 +\n0x800 0x100 -\n"));
    RescueMap::Block b;
    EXPECT_TRUE(m.firstMissing(0x800, 0x10, b));
    EXPECT_TRUE(m.firstMissing(0x1000, 0x10, b));  // the rest of the cut block is not claimed
}

TEST(MapFileReadSeek, ReadsTouchingBytesNotRescuedFail) {
    std::vector<std::uint8_t> bytes(0x5000);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = std::uint8_t(i * 7 + 1);
    RescueMap m;
    ASSERT_TRUE(m.parse(kMap));
    MapFileReadSeek r(std::make_unique<MemReadSeek>(bytes), m);
    ASSERT_TRUE(r.isOpen());
    EXPECT_EQ(r.sizeBytes(), bytes.size());

    std::vector<std::uint8_t> buf(0x1400, 0xAA);
    std::string why;
    EXPECT_EQ(r.readDirect(0, buf.data(), 0x1000, &why), 0x1000);
    EXPECT_EQ(std::memcmp(buf.data(), bytes.data(), 0x1000), 0);

    // Over the bad sectors: a failure with the reason; the rescued bytes around the hole are
    // there, the hole itself is zeros (never the image file's leftovers).
    EXPECT_EQ(r.readDirect(0x0E00, buf.data(), 0x1400, &why), -1);
    EXPECT_NE(why.find("bad sector at byte 4096"), std::string::npos) << why;
    EXPECT_EQ(std::memcmp(buf.data(), bytes.data() + 0x0E00, 0x200), 0);
    EXPECT_EQ(buf[0x200], 0);
    EXPECT_EQ(buf[0x3FF], 0);
    EXPECT_EQ(std::memcmp(buf.data() + 0x400, bytes.data() + 0x1200, 0xE00), 0);
    EXPECT_EQ(buf[0x1200], 0);  // the non-scraped block after it too

    // Past the map's end: not rescued either. The classic pair reports it as a failed read.
    r.baseOffset = 0x4000;
    ASSERT_TRUE(r.seek(0, 0));
    EXPECT_FALSE(r.read(buf.data(), 512));
    // The direct copy road is refused where the map has holes.
    EXPECT_EQ(r.copyTo(1, 0, 512), -1);
}

}  // namespace
