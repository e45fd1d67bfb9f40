// Inline data and orphan inodes on one ext4 volume (tests/fixtures/ext_inline_orphans.sh),
// checked against the source content and against The Sleuth Kit's fls and icat.
#include <map>
#include <set>
#include <sstream>

#include "ext_test_util.h"

using namespace mudlark;
using namespace mudlark::test;

namespace {

class ExtInlineOrphansTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!haveExtTools()) GTEST_SKIP() << "mke2fs / debugfs / python3 not installed";
        image = fixtureImage("ext_inline_orphans.sh", "ext4_inline_orphans.img", {});
        ASSERT_FALSE(image.empty());
        vol = scanExt(openImage(image));
        ASSERT_TRUE(vol.ok) << vol.ext->failureText();
    }
    std::string data(const std::string& path) {
        std::vector<std::uint8_t> got;
        EXPECT_TRUE(vol.ext->readFileData(vol.at(path), got, UINT64_MAX)) << path;
        return std::string(got.begin(), got.end());
    }
    std::string image;
    ExtVolume vol;
};

std::string letters(std::size_t n, bool cycle) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += char(cycle ? 'A' + i % 26 : 'y');
    return s;
}

}  // namespace

TEST_F(ExtInlineOrphansTest, ReadsInlineFilesAndFolders) {
    // Inline folders: the entries in i_block (and in "system.data" for kernel_dir, which the
    // kernel grew past 60 bytes); inline files: their bytes beyond 60 come from the attribute.
    EXPECT_EQ(data("/inline_dir/tiny.txt"), "tiny\n");
    EXPECT_EQ(data("/inline_dir/hundred.txt"), letters(100, true));
    EXPECT_EQ(data("/inline_dir/nested/n.txt"), "n\n");
    EXPECT_EQ(data("/block_file.txt"), letters(3000, false));
    const bool kernelDir = vol.at("/kernel_dir") != kNoNode;
    if (kernelDir) {
        for (const char* n : {"alpha", "beta", "gamma", "delta"})
            EXPECT_EQ(data(std::string("/kernel_dir/") + n + ".txt"), std::string(n) + "\n");
        EXPECT_EQ(data("/kernel_dir/z120"), std::string(120, 'z'));
    }
}

TEST_F(ExtInlineOrphansTest, UnreachedInodesAreListedUnderTheOrphanFolder) {
    const NodeId orphans = vol.at("/ORPHAN_ENTRY");
    ASSERT_NE(orphans, kNoNode);
    EXPECT_TRUE(vol.ext->info(orphans).isFolder());
    // What the zeroed folder block held: two live text files, a live binary, two live
    // sub-folders (listed with their own names below them) and a deleted file whose block
    // list survived. Nothing that a name reaches is among them.
    std::vector<NodeId> kids;
    vol.ext->children(orphans, kids);
    std::multiset<std::string> found;
    for (NodeId k : kids) {
        const NodeInfo i = vol.ext->info(k);
        EXPECT_EQ(i.name.rfind("OrphanFile-", 0), 0u) << i.name;
        const std::string path = "/ORPHAN_ENTRY/" + i.name;
        if (i.isFolder()) {
            EXPECT_FALSE(i.deleted);
            if (vol.at(path + "/c.txt") != kNoNode) {
                EXPECT_EQ(data(path + "/c.txt"), "below the lost folder\n");
                found.insert("sub");
            } else {
                // cyc1: its loop back to itself is listed once and not walked again.
                const NodeId back = vol.at(path + "/cyc2/back");
                ASSERT_NE(back, kNoNode);
                EXPECT_FALSE(vol.ext->hasChildren(back));
                found.insert("cyc1");
            }
            continue;
        }
        const std::string bytes = data(path);
        EXPECT_EQ(bytes.size(), i.size);
        if (bytes.size() == 20000)
            found.insert(i.deleted ? "deleted b.bin" : "b.bin");
        else if (bytes.size() == 9000)
            found.insert(i.deleted ? "gone.bin" : "live gone.bin");
        else
            found.insert(i.deleted ? "deleted " + bytes : bytes);
    }
    EXPECT_EQ(found, (std::multiset<std::string>{"sub", "cyc1", "b.bin", "gone.bin",
                                                 "first_name_long_enough_to_fill\n",
                                                 "second_name_long_enough_to_fill\n"}));
}

// Every name fls lists (its $OrphanFiles as our ORPHAN_ENTRY) is listed by us with the same
// deleted mark, and every regular file's bytes equal icat's. We list more orphans than fls:
// it gathers only unallocated inodes there, we also list live ones that no name reaches.
TEST_F(ExtInlineOrphansTest, MatchesFlsAndIcat) {
    if (!haveTool("fls") || !haveTool("icat")) GTEST_SKIP() << "The Sleuth Kit not installed";
    std::string out;
    ASSERT_EQ(runCommand("fls -r -p '" + image + "'", &out), 0);
    std::istringstream in(out);
    int files = 0;
    for (std::string line; std::getline(in, line);) {
        const auto tab = line.find('\t');
        if (tab == std::string::npos || line.rfind("V/V", 0) == 0) continue;
        std::string path = "/" + line.substr(tab + 1);
        if (path.rfind("/$OrphanFiles/", 0) == 0) path = "/ORPHAN_ENTRY/" + path.substr(14);
        SCOPED_TRACE(path);
        const NodeId n = vol.at(path);
        ASSERT_NE(n, kNoNode);
        EXPECT_EQ(vol.ext->info(n).deleted, line.find(" * ") != std::string::npos);
        if (line[2] != 'r') continue;
        const std::string inum = line.substr(line.find_first_of("0123456789"));
        std::string theirs;
        ASSERT_EQ(runCommand("icat '" + image + "' " + inum.substr(0, inum.find(':')), &theirs), 0);
        EXPECT_EQ(data(path), theirs);
        ++files;
    }
    EXPECT_GT(files, 5);
}
