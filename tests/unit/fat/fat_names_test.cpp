// Names of FAT entries: 8.3 slots through Windows-1252 and the case flags, and which long
// name an entry takes.
#include "fs/fat/fat_names.h"

#include <cstring>
#include <vector>

#include "fat_test_util.h"
#include "fs/fat/fat_boot.h"

using namespace mudlark;
using namespace mudlark::test;

TEST(FatNames, ShortNamesAsWindowsShowsThem) {
    struct Case {
        const char* bytes;
        std::uint8_t flags;
        const char* want;
    } cases[] = {
        {"FILE    TXT", 0, "FILE.TXT"},
        {"README     ", 0, "README"},  // no extension: no dot, no padding
        {"DOCS       ", 0, "DOCS"},
        {"MY      DIR", 0, "MY.DIR"},
        {"HELLO   TXT", 0x18, "hello.txt"},  // lower-case base and extension
        {"HELLO   TXT", 0x08, "hello.TXT"},
        {"\x05"
         "BC     TXT",
         0,
         "\xC3\xA5"
         "BC.TXT"},  // 0x05 stands for 0xE5
        {"\xE5"
         "ELETED TXT",
         0, "_ELETED.TXT"},  // the deleted mark took the first character's place
        {"\xE5"
         "-DEB~1 PPM",
         0x18, "_-deb~1.ppm"},
        {"\xE9T\xC9     TXT", 0, "\xC3\xA9T\xC3\x89.TXT"},  // Windows-1252
        {"\x80"
         "URO    TXT",
         0,
         "\xE2\x82\xAC"
         "URO.TXT"},
    };
    for (const auto& c : cases) {
        std::uint8_t b[11];
        std::memcpy(b, c.bytes, 11);
        EXPECT_EQ(formatShortName(b, c.flags), c.want) << c.bytes;
    }
}

// A long name ends at its first zero unit: U+FFFF padding after it, and a spare slot after
// a slot holding the terminator, add nothing.
TEST(FatNames, LongNameEndsAtItsTerminator) {
    auto slot = [](const std::u16string& units) {
        std::vector<std::uint8_t> s(32, 0xFF);
        static constexpr int kOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
        for (std::size_t i = 0; i < 13 && i < units.size(); ++i) {
            s[std::size_t(kOffsets[i])] = std::uint8_t(units[i]);
            s[std::size_t(kOffsets[i]) + 1] = std::uint8_t(units[i] >> 8);
        }
        s[11] = 0x0F;
        return s;
    };
    struct Case {
        std::vector<std::u16string> pieces;
        std::u16string want;
    } cases[] = {
        {{u"abc"}, u"abc"},                       // no terminator, 0xFFFF after
        {{std::u16string(u"abc\0", 4)}, u"abc"},  // terminator then 0xFFFF
        {{u"abcdefghijklm", std::u16string(u"\0", 1)}, u"abcdefghijklm"},  // spare slot
        {{std::u16string(u"ab\0", 3), u"zzz"}, u"ab"},  // nothing after the terminator
        {{u"abcdefghijklm", u"n"}, u"abcdefghijklmn"},
    };
    for (const auto& c : cases) {
        std::u16string units;
        for (const auto& p : c.pieces) appendLongNamePiece(slot(p).data(), units);
        finishLongName(units);
        EXPECT_EQ(units, c.want);
    }
}

TEST(FatNames, LongNameOnlyForTheShortSlotItBelongsTo) {
    if (!haveTool("mkfs.fat") || !haveTool("mcopy")) GTEST_SKIP() << "mkfs.fat / mtools missing";
    auto bytes = readWholeFile(fixtureImage("fat32_image.sh", "fat32.img"));
    auto g = fatGeometry(Bytes(bytes.data(), 512));
    ASSERT_TRUE(g);
    // A live short slot after long-name slots of another name (their checksum is not its
    // own) keeps its short name: here "Docs" has its 8.3 name changed behind its back.
    bool edited = false;
    for (std::size_t o = g->rootStart; o + 32 <= bytes.size() && !edited; o += 32)
        if (std::memcmp(&bytes[o], "DOCS       \x10", 12) == 0) {
            bytes[o + 3] = 'X';
            edited = true;
        }
    ASSERT_TRUE(edited);
    auto v = scanFat(memImage(bytes), true);
    ASSERT_TRUE(v.ok);
    EXPECT_EQ(v.at("/Docs"), kNoNode);
    EXPECT_NE(v.at("/DOCX/Sub/deep.txt"), kNoNode);
    // A long name of 200 characters (more than 10 long-name slots) is read whole.
    EXPECT_NE(v.at("/" + std::string(190, 'n') + "-long.txt"), kNoNode);
}
