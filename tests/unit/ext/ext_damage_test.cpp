// Damaged ext volumes, each made from a real image by debugfs or by editing its bytes: the
// reader keeps what it can read and says what it could not.
#include <cstring>
#include <regex>

#include "ext_test_util.h"

using namespace mudlark;
using namespace mudlark::test;

namespace {

class ExtDamageTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!haveExtTools()) GTEST_SKIP() << "mke2fs / debugfs / python3 not installed";
    }
    // A private copy of a cached image, to damage.
    std::string copyOf(const std::string& image) {
        const std::string to = dir.path() + "/damaged.img";
        EXPECT_EQ(runCommand("cp '" + image + "' '" + to + "'"), 0);
        return to;
    }
    std::string debugfs(const std::string& image, const std::string& request, bool write = false) {
        std::string out;
        runCommand(std::string("debugfs ") + (write ? "-w " : "") + "-R '" + request + "' '" +
                       image + "' 2>/dev/null",
                   &out);
        return out;
    }
    static void poke(std::vector<std::uint8_t>& img, std::uint64_t at, std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) img.at(at + i) = std::uint8_t(v >> (8 * i));
    }
    TempDir dir;
};

}  // namespace

TEST_F(ExtDamageTest, PrimarySuperblockDestroyedReadsFromBackup) {
    auto img = readWholeFile(extImage("ext2", 1024));
    ASSERT_FALSE(img.empty());
    std::memset(img.data() + 1024, 0, 1024);
    ExtVolume v = scanExt(memImage(std::move(img)));
    ASSERT_TRUE(v.ok) << v.ext->failureText();
    EXPECT_EQ(v.ext->superblock().blockGroupNr, 1);
    EXPECT_EQ(v.ext->info(v.at("/docs/deep/a/b/c/leaf.txt")).size, 10u);
}

TEST_F(ExtDamageTest, NoSuperblockAnywhereFailsWithReason) {
    ExtVolume v = scanExt(memImage(std::vector<std::uint8_t>(4 << 20, 0)));
    EXPECT_FALSE(v.ok);
    EXPECT_FALSE(v.ext->failureText().empty());
}

// With 8 inodes per group the tree's inodes spread over several groups. The inode table of
// one group is moved outside the volume: its files keep their names (and say why they cannot
// be saved); every inode of a later group keeps its number.
TEST_F(ExtDamageTest, UnreadableInodeTableKeepsLaterInodesAndNames) {
    const std::string base =
        fixtureImage("ext_image.sh", "ext2_1024_n64.img", {"ext2", "1024", "64"});
    ASSERT_FALSE(base.empty());
    ExtVolume good = scanExt(openImage(base));
    ASSERT_TRUE(good.ok);
    const std::uint32_t ipg = good.ext->superblock().inodesPerGroup;
    const std::uint32_t lostGroup =
        (good.ext->records()[std::size_t(good.at("/sparse.bin"))].inodeNumber() - 1) / ipg;
    auto groupOf = [&](NodeId n) {
        return (good.ext->records()[std::size_t(n)].inodeNumber() - 1) / ipg;
    };
    // A folder of the lost group cannot be walked: what lies below it is not looked for.
    std::vector<std::string> lostFolders;
    for (const auto& [p, n] : good.paths)
        if (groupOf(n) == lostGroup && good.ext->info(n).isFolder()) lostFolders.push_back(p + "/");
    const std::string img = copyOf(base);
    debugfs(img, "set_bg " + std::to_string(lostGroup) + " inode_table 9999999", true);

    ExtVolume v = scanExt(openImage(img));
    ASSERT_TRUE(v.ok) << v.ext->failureText();
    int lost = 0, kept = 0;
    for (const auto& [p, n] : good.paths) {
        SCOPED_TRACE(p);
        bool below = false;
        for (const auto& f : lostFolders) below = below || p.rfind(f, 0) == 0;
        if (below) continue;
        const NodeId m = v.at(p);
        ASSERT_NE(m, kNoNode);
        if (groupOf(n) == lostGroup && !good.ext->info(n).isFolder()) {
            ++lost;
            std::vector<std::uint8_t> data;
            MemorySink sink(data, 100);
            const SaveResult r = v.ext->readFile(m, sink);
            EXPECT_EQ(r.status, SaveResult::Status::Failed);
            EXPECT_EQ(r.reason, "its inode could not be read");
        } else if (groupOf(n) != lostGroup) {
            ++kept;
            EXPECT_EQ(v.ext->info(m).size, good.ext->info(n).size);
            EXPECT_EQ(v.ext->info(m).kind, good.ext->info(n).kind);
        }
    }
    EXPECT_GT(lost, 0);
    EXPECT_GT(kept, lost);
}

// The record length of an entry in the middle of a folder's block is broken: the names after
// it are still found (as names the chain no longer reaches).
TEST_F(ExtDamageTest, BrokenDirectoryRecordKeepsTheNamesAfterIt) {
    const std::string base = extImage("ext4", 4096);
    ASSERT_FALSE(base.empty());
    const std::string blocks = debugfs(base, "blocks docs");
    const std::uint64_t block = std::stoull(blocks);
    auto img = readWholeFile(base);
    // Walk the block's chain to its third entry and give it an impossible record length.
    const std::uint64_t at = block * 4096;
    std::uint64_t off = 0;
    for (int i = 0; i < 3; ++i) off += le16(img.data() + at + off + 4);
    poke(img, at + off + 4, 3, 2);
    ExtVolume v = scanExt(memImage(std::move(img)));
    ASSERT_TRUE(v.ok);
    for (const char* p : {"/docs/readme.txt", "/docs/日本語.txt", "/docs/deep"}) {
        SCOPED_TRACE(p);
        EXPECT_NE(v.at(p), kNoNode);
    }
}

// Extent trees: an index entry pointing at its own node and
// one pointing beyond the volume. The save ends and names the damage; the other extents'
// data is still written in place.
TEST_F(ExtDamageTest, DamagedExtentIndexEndsTheWalkAndIsReported) {
    const std::string base = extImage("ext4", 4096);
    ASSERT_FALSE(base.empty());
    std::smatch m;
    const std::string stat = debugfs(base, "stat fragmented.bin");
    ASSERT_TRUE(std::regex_search(stat, m, std::regex("\\(ETB0\\):([0-9]+)")));
    const std::uint64_t etb0 = std::stoull(m[1]);
    struct Case {
        const char* name;
        std::uint32_t child;
        const char* reason;
    };
    const Case cases[] = {{"self", std::uint32_t(etb0), "its extent tree loops"},
                          {"outside", 0x7FFFFFFF, "an extent tree node lies outside the volume"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto img = readWholeFile(base);
        poke(img, etb0 * 4096 + 12 + 4, c.child, 4);  // first index entry's child block
        ExtVolume v = scanExt(memImage(std::move(img)));
        ASSERT_TRUE(v.ok);
        std::vector<std::uint8_t> data;
        MemorySink sink(data, UINT64_MAX);
        const SaveResult r = v.ext->readFile(v.at("/fragmented.bin"), sink);
        EXPECT_EQ(r.status, SaveResult::Status::Damaged);
        EXPECT_EQ(r.reason, c.reason);
        ASSERT_EQ(data.size(), 2999u * 4096u);
        // The last data block (index 1499, logical block 2998) lies under a later leaf.
        EXPECT_EQ(data[2998u * 4096u], 1499 & 0xFF);
        EXPECT_EQ(data[2998u * 4096u + 1], 1499 >> 8);
    }
}
