// FAT16 and FAT32 readers on images made by mkfs.fat and filled with mtools.
#include <sys/stat.h>

#include "fat_test_util.h"
#include "results/save_walk.h"

using namespace mudlark;
using namespace mudlark::test;

namespace {

// All three tools are required. If any one is missing, SetUp skips every parameterized test before
// it asks for an image.
bool haveFatTools() {
    return haveTool("mkfs.fat") && haveTool("mcopy") && haveTool("mdeltree");
}

// The test parameter picks the image. true selects the FAT32 script and image, false the FAT16
// ones.
std::string fatImage(bool fat32) {
    return fat32 ? fixtureImage("fat32_image.sh", "fat32.img")
                 : fixtureImage("fat16_image.sh", "fat16.img");
}

class FatImageTest : public ::testing::TestWithParam<bool> {
  protected:
    void SetUp() override {
        // The skip comes before fatImage, so no image is requested on a machine without the tools.
        // An empty path afterwards fails the test instead of scanning nothing.
        if (!haveFatTools()) GTEST_SKIP() << "mkfs.fat / mtools not installed";
        image = fatImage(GetParam());
        ASSERT_FALSE(image.empty());
    }
    std::string image;
};

// This is one expected row per path. size is compared with NodeInfo::size, and folders expect 0.
struct Expected {
    const char* path;
    bool folder;
    bool deleted;
    std::uint64_t size;
};

}  // namespace

TEST_P(FatImageTest, ListsLiveAndDeletedEntriesWithLongNames) {
    auto v = scanFat(openImage(image), GetParam());
    ASSERT_TRUE(v.ok) << v.fat->failureText();
    const Expected want[] = {
        {"/hello.txt", false, false, 12},
        {"/Docs", true, false, 0},
        {"/Docs/Sub", true, false, 0},
        {"/Docs/Sub/deep.txt", false, false, 10},
        {"/Docs/A long file name with spaces.txt", false, false, lines(1, 50).size()},
        {"/Grüße Ωmega.txt", false, false, 8},
        {"/big.txt", false, false, lines(1, 30000).size()},
        {"/frag.txt", false, false, lines(1, 2000).size()},
        {"/Many/many file number 130.txt", false, false, 10},
        {"/$RECYCLE.BIN/$RAB12CD.txt", false, false, 14},
        {"/_eleted.txt", false, true, lines(1, 600).size()},  // short name only: first byte lost
        {"/Gone", true, true, 0},                             // long name kept
        {"/Gone/_nside.txt", false, true, lines(1, 100).size()},
        {"/Hidden", true, false, 0},  // attributes 0x12: a folder on both
        {"/Hidden/inside.txt", false, false, 15},
    };
    // ASSERT_NE stops at the first missing path, so info() is never called with kNoNode.
    for (const auto& w : want) {
        NodeId n = v.at(w.path);
        ASSERT_NE(n, kNoNode) << w.path;
        NodeInfo i = v.fat->info(n);
        EXPECT_EQ(i.isFolder(), w.folder) << w.path;
        EXPECT_EQ(i.deleted, w.deleted) << w.path;
        EXPECT_EQ(i.size, w.size) << w.path;
    }
    // Every one of the 130 entries of a folder of more than 20 clusters.
    for (int i = 1; i <= 130; ++i)
        EXPECT_NE(v.at("/Many/many file number " + std::to_string(i) + ".txt"), kNoNode) << i;
    // The volume label is not an entry; neither are the dot entries.
    EXPECT_EQ(v.at("/TESTVOL"), kNoNode);
    // "/Docs/." would appear only if index() had been handed the dot entry as a child named ".".
    EXPECT_EQ(v.at("/Docs/."), kNoNode);
}

TEST_P(FatImageTest, TimesAsTextsAndAsRawTimes) {
    auto v = scanFat(openImage(image), GetParam());
    ASSERT_TRUE(v.ok);
    NodeId hello = v.at("/hello.txt");
    ASSERT_NE(hello, kNoNode);
    EntryTexts t = v.fat->formatEntryTimes(hello);
    EXPECT_EQ(t.created, "05/01/2024  10:00 AM");
    EXPECT_EQ(t.modified, "05/01/2024  10:00 AM");
    // The last-access field is a date without a time. The text therefore ends after the date, and
    // fileTimes reports midnight UTC of that day.
    EXPECT_EQ(t.accessed, "05/01/2024 ");
    EXPECT_EQ(t.attributes, "-A");
    FileTimes ft = v.fat->fileTimes(hello);
    ASSERT_TRUE(ft.modified);
    EXPECT_EQ(isoUtc(*ft.modified), "2024-05-01T10:00:00Z");  // DOS time taken as UTC
    ASSERT_TRUE(ft.accessed);
    EXPECT_EQ(isoUtc(*ft.accessed), "2024-05-01T00:00:00Z");

    NodeId umlaut = v.at("/Grüße Ωmega.txt");
    ASSERT_NE(umlaut, kNoNode);
    EXPECT_EQ(v.fat->formatEntryTimes(umlaut).modified, "02/03/2022  01:25 PM");
    NodeId deep = v.at("/Docs/Sub/deep.txt");
    ASSERT_NE(deep, kNoNode);
    EXPECT_EQ(isoUtc(*v.fat->fileTimes(deep).modified), "2023-12-31T23:59:58Z");
    NodeId recycle = v.at("/$RECYCLE.BIN");
    ASSERT_NE(recycle, kNoNode);
    // The hidden and system attributes show as "-H-S", where hello.txt's archive bit alone showed
    // as "-A".
    EXPECT_EQ(v.fat->formatEntryTimes(recycle).attributes, "-H-S");
}

TEST_P(FatImageTest, SavesFilesByteExactWithTheirTimes) {
    auto v = scanFat(openImage(image), GetParam());
    ASSERT_TRUE(v.ok);
    TempDir out;
    struct Case {
        const char* path;
        std::string data;
    } cases[] = {
        {"/hello.txt", "Hello, FAT!\n"},
        {"/big.txt", lines(1, 30000)},
        {"/frag.txt", lines(1, 2000)},
        {"/Docs/A long file name with spaces.txt", lines(1, 50)},
        {"/Many/many file number 7.txt", "entry 7\n"},
        {"/_eleted.txt", lines(1, 600)},      // deleted, clusters intact
        {"/Gone/_nside.txt", lines(1, 100)},  // in a deleted folder
        {"/$RECYCLE.BIN/$RAB12CD.txt", "recycled data\n"},
    };
    // k numbers the output files f0, f1, and so on. After the first increment k is 1, which marks
    // the first case, hello.txt.
    int k = 0;
    struct stat helloStat {};
    for (const auto& c : cases) {
        NodeId n = v.at(c.path);
        ASSERT_NE(n, kNoNode) << c.path;
        std::string dest = out.path() + "/f" + std::to_string(k++);
        SaveResult r = saveNodeToFile(*v.fat, n, dest);
        if (k == 1) {
            // The stat is taken right after saving and before readWholeFile reads dest back, since
            // that read may move the access time checked below.
            ASSERT_EQ(::stat(dest.c_str(), &helloStat), 0);
        }
        EXPECT_EQ(r.status, SaveResult::Status::Ok) << c.path << ": " << r.reason;
        EXPECT_EQ(r.bytesWritten, c.data.size()) << c.path;
        auto bytes = readWholeFile(dest);
        EXPECT_TRUE(std::string(bytes.begin(), bytes.end()) == c.data) << c.path;
        std::vector<std::uint8_t> mem;
        // The same bytes must also come back through the in-memory path. The 1 GiB cap is far
        // above any case here.
        EXPECT_TRUE(v.fat->readFileData(n, mem, 1 << 30)) << c.path;
        EXPECT_TRUE(std::string(mem.begin(), mem.end()) == c.data) << c.path;
    }
    // Only whole seconds are compared: tv_nsec is dropped before formatting.
    EXPECT_EQ(isoUtc({helloStat.st_mtim.tv_sec, 0}), "2024-05-01T10:00:00Z");
    EXPECT_EQ(isoUtc({helloStat.st_atim.tv_sec, 0}), "2024-05-01T00:00:00Z");
}

// Each test runs once per format. The name generator makes the suffixes Fat32 and Fat16.
INSTANTIATE_TEST_SUITE_P(Fat, FatImageTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Fat32" : "Fat16"; });
