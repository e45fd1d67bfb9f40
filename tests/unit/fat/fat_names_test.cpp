// Names of FAT entries: 8.3 slots through Windows-1252 and the case flags, and which long
// name an entry takes.
#include "fs/fat/fat_names.h"

#include <cstring>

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
         "BC.TXT"},                                         // 0x05 stands for 0xE5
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
