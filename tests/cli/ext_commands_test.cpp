// mudlark-cli on ext volumes: a bare ext4 image recognised by its superblock, and an ext4
// partition of an MBR disk.
#include <sys/stat.h>

#include "cli_test.h"

namespace {

class ExtCli : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!haveTool("mke2fs") || !haveTool("debugfs") || !haveTool("python3"))
            GTEST_SKIP() << "needs mke2fs, debugfs, python3";
    }
};

}  // namespace

TEST_F(ExtCli, BareImageListsDeletedNamesAndUtcTimes) {
    const std::string image = fixtureImage("ext_image.sh", "ext4_4096.img", {"ext4", "4096"});
    ASSERT_FALSE(image.empty());
    auto r = cli("ls -r --json " + quote(image));
    ASSERT_EQ(r.rc, 0) << r.err;
    auto byPath = rowsByPath(r.out);
    ASSERT_TRUE(byPath.count("/docs/readme.txt")) << r.out;
    EXPECT_EQ(byPath["/docs/readme.txt"]["modified"], "2019-12-31T23:59:58Z");
    EXPECT_EQ(byPath["/docs/readme.txt"]["attributes"], "-OR-GR-UW-UR");
    EXPECT_EQ(byPath["/gone_dir"]["deleted"], true);
    EXPECT_EQ(byPath["/gone_dir"]["folder"], true);
    EXPECT_EQ(byPath["/gone_dir/sub/inner2.txt"]["deleted"], true);
    EXPECT_EQ(byPath["/sparse.bin"]["sizeText"], "9.00 MB");

    auto s = cli("search " + quote(image) + " inner");
    EXPECT_EQ(s.rc, 0) << s.err;
    EXPECT_NE(s.out.find("/gone_dir/sub/inner2.txt"), std::string::npos) << s.out;

    // Saving the whole volume: deleted files come back; the one whose inode was cleared has no
    // data, which the summary says with the reason, and nothing of it is left in the output.
    TempDir out;
    auto rec = cli("recover " + quote(image) + " --out " + quote(out.path()));
    EXPECT_NE(rec.out.find("no data: " + out.path() +
                           "/cleared.txt: nothing left to read: the file system cleared its "
                           "inode's block list"),
              std::string::npos)
        << rec.out;
    EXPECT_FALSE(fs::exists(out.path() + "/cleared.txt"));
    EXPECT_EQ(slurp(out.path() + "/gone_dir/inner.txt"), "inner\n");
    EXPECT_EQ(slurp(out.path() + "/link"), "docs/readme.txt");
    EXPECT_FALSE(fs::exists(out.path() + "/fifo"));
    EXPECT_EQ(fs::file_size(out.path() + "/fragmented.bin"), 2999u * 4096u);
}

// The copies of the superblock kept in groups 1, 3, 5 and 7 are no volumes of their own.
TEST_F(ExtCli, SweepTakesThePrimarySuperblockOnly) {
    const std::string image = fixtureImage("ext_image.sh", "ext2_1024.img", {"ext2", "1024"});
    ASSERT_FALSE(image.empty());
    auto sweep = cli("partitions --sweep --no-skip --json " + quote(image));
    ASSERT_EQ(sweep.rc, 0) << sweep.err;
    auto rows = jsonLines(sweep.out);
    ASSERT_EQ(rows.size(), 1u) << sweep.out;
    EXPECT_EQ(rows[0]["fileSystem"], "extX");
    EXPECT_EQ(rows[0]["startSector"], 0);
    EXPECT_EQ(rows[0]["sizeText"], "64  MB");
}

TEST_F(ExtCli, PartitionOfADiskByTableAndByCustomStart) {
    if (!haveTool("sfdisk") || !haveTool("mkfs.fat")) GTEST_SKIP() << "needs sfdisk, mkfs.fat";
    const std::string disk = fixtureImage("ext_disk.sh", "ext_disk.img");
    ASSERT_FALSE(disk.empty());
    auto p = cli("partitions --json " + quote(disk));
    ASSERT_EQ(p.rc, 0) << p.err;
    auto rows = jsonLines(p.out);
    ASSERT_EQ(rows.size(), 2u) << p.out;
    EXPECT_EQ(rows[1]["fileSystem"], "extX");
    EXPECT_EQ(rows[1]["startSector"], 34816);

    // The sweep finds it by its superblock, two sectors into the volume.
    auto sweep = cli("partitions --sweep --json " + quote(disk));
    ASSERT_EQ(sweep.rc, 0) << sweep.err;
    bool found = false;
    for (auto& row : jsonLines(sweep.out))
        found = found || (row["fileSystem"] == "extX" && row["startSector"] == 34816 &&
                          row["sizeText"] == "24  MB");
    EXPECT_TRUE(found) << sweep.out;

    for (const std::string how : {"--partition 1", "--start-sector 34816 --fs ext"}) {
        SCOPED_TRACE(how);
        auto r = cli("ls -r " + how + " " + quote(disk));
        ASSERT_EQ(r.rc, 0) << r.err;
        EXPECT_NE(r.out.find(" /notes/part.txt\n"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("f*           10 recovered   /gone.txt\n"), std::string::npos)
            << r.out;
    }
    TempDir out;
    auto rec =
        cli("recover --partition 1 " + quote(disk) + " --out " + quote(out.path()) + " /notes");
    ASSERT_EQ(rec.rc, 0) << rec.out << rec.err;
    EXPECT_EQ(slurp(out.path() + "/part.txt"), "on a partition\n");
    struct stat st {};
    ASSERT_EQ(::stat((out.path() + "/part.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1643767322);  // 2022-02-02 02:02:02 UTC
}
