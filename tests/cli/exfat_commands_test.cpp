// mudlark-cli on exFAT volumes end to end: ls with its JSON times, recover with byte-exact
// files and their times, the advanced scan of a copy without boot region with its options and
// their errors, and the table scan naming partitions by their boot sectors.
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <vector>

#include "cli_test.h"
#include "support/bytes.h"

namespace {

// Runs the fixture generator in text mode to produce the expected content for a given size and
// seed, captured from its stdout.
std::string gen(std::uint64_t size, const std::string& seed) {
    std::string out;
    runCommand(
        "bash " MUDLARK_FIXTURE_DIR "/exfat_gen.sh text " + std::to_string(size) + " " + seed,
        &out);
    return out;
}

class ExFatCli : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!haveTool("mkfs.exfat") || !haveTool("mount.exfat-fuse") || !haveTool("losetup"))
            GTEST_SKIP() << "needs mkfs.exfat, exfat-fuse, losetup";
        // Built once by the fixture script and shared by the tests of this fixture.
        image = fixtureImage("exfat_image.sh", "exfat_image.img");
        ASSERT_FALSE(image.empty());
    }
    std::string image;
};

TEST_F(ExFatCli, LsListsLiveAndDeletedWithRealTimes) {
    CliResult r = cli("ls -r --json " + quote(image));
    ASSERT_EQ(r.rc, 0) << r.err;
    auto byPath = rowsByPath(r.out);
    ASSERT_TRUE(byPath.count("/hello.txt")) << r.out;
    EXPECT_EQ(byPath["/hello.txt"]["modified"], "2024-05-01T10:00:01Z");
    EXPECT_EQ(byPath["/big.txt"]["size"], 300000);
    EXPECT_EQ(byPath["/deleted.txt"]["deleted"], true);
    EXPECT_EQ(byPath["/Gone"]["folder"], true);
    EXPECT_EQ(byPath["/Gone/two.txt"]["deleted"], true);
    EXPECT_EQ(byPath["/Sys"]["folder"], true);
    // Compared as the literal string the listing prints for this file's attribute bits.
    EXPECT_EQ(byPath["/attr21.txt"]["attributes"], "-R-A");
    EXPECT_TRUE(byPath.count("/late.txt"));
    // The recycle bin's "$R" file carries the name its "$I" file records.
    EXPECT_TRUE(byPath.count("/$RECYCLE.BIN/report.txt")) << r.out;
}

TEST_F(ExFatCli, RecoverWritesTheBytesAndTimes) {
    TempDir out;
    CliResult r = cli("recover " + quote(image) + " --out " + quote(out.path()));
    ASSERT_EQ(r.rc, 0) << r.err << r.out;
    const fs::path o = out.path();
    EXPECT_EQ(slurp((o / "big.txt").string()), gen(300000, "big"));
    // frag.txt's clusters are not contiguous, so byte equality shows the saved file follows its
    // cluster chain.
    EXPECT_EQ(slurp((o / "frag.txt").string()), gen(5000, "frag"));
    EXPECT_EQ(slurp((o / "deleted.txt").string()), gen(20000, "deleted"));
    EXPECT_EQ(slurp((o / "Gone" / "inside.txt").string()), gen(6000, "inside"));
    EXPECT_EQ(slurp((o / "Grüße Ωmega.txt").string()), gen(8, "umlauts"));
    // The saved file's modification time must equal the directory entry's time, not the time of
    // saving.
    struct stat st {};
    ASSERT_EQ(::stat((o / "hello.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1714557601);  // 2024-05-01T10:00:01Z
}

TEST_F(ExFatCli, AdvancedScanWithoutBootRegionTakesThePositions) {
    std::string bytes = slurp(image);
    ASSERT_GT(bytes.size(), 512u);
    // The positions are read from the intact image's boot sector before it is zeroed. Offsets 108
    // and 109 hold the log2 of bytes per sector and of sectors per cluster.
    const unsigned bps = unsigned(std::uint8_t(bytes[108])),
                   spc = unsigned(std::uint8_t(bytes[109]));
    // Offsets 80 and 88 give the FAT and cluster heap start in volume sectors. Shifting left by
    // bps and right by 9 turns that into 512-byte sectors: with bps 12, sector 100 becomes 800.
    const std::uint64_t fat = std::uint64_t(mudlark::test::get32le(bytes, 80)) << bps >> 9;
    const std::uint64_t heap = std::uint64_t(mudlark::test::get32le(bytes, 88)) << bps >> 9;
    // Cluster size in 512-byte sectors: bps 9 and spc 3 give 4096 / 512 = 8.
    const std::uint64_t perCluster = (std::uint64_t(1) << (bps + spc)) / 512;
    // Zeroing the first 24 × 512 bytes removes the boot sector, so the advanced scan can only take
    // the layout from the three options.
    std::memset(bytes.data(), 0, 24 * 512);
    TempDir dir;
    const std::string copy = dir.path() + "/zeroed.img";
    std::ofstream(copy, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));

    const std::string base = "ls -r --json --fs exfat --mode advanced " + quote(copy);
    const std::string heapOpt = " --heap-sector " + std::to_string(heap);
    const std::string fatOpt = " --fat-sector " + std::to_string(fat);
    const std::string spcOpt = " --sectors-per-cluster " + std::to_string(perCluster);
    // All three options together must recover deep paths, the many-file folder and the fragmented
    // file's size.
    CliResult r = cli(base + heapOpt + fatOpt + spcOpt);
    ASSERT_EQ(r.rc, 0) << r.err;
    auto byPath = rowsByPath(r.out);
    EXPECT_TRUE(byPath.count("/Docs/Sub/deep.txt")) << r.out;
    EXPECT_TRUE(byPath.count("/Many/many file number 130.txt"));
    EXPECT_EQ(byPath["/frag.txt"]["size"], 5000);

    // Missing and impossible values, and options the mode or file system does not take.
    struct Case {
        std::string args;
        const char* mentions;
    };
    // Each case drops or spoils one value and expects the error to name it. Sector 99999999 lies
    // past the end, 3 is no power of two, and -4 is refused. The last case gives a position option
    // to ls without --mode advanced.
    const Case cases[] = {
        {base + fatOpt + spcOpt, "--heap-sector"},
        {base + heapOpt + spcOpt, "--fat-sector"},
        {base + heapOpt + fatOpt, "--sectors-per-cluster"},
        {base + heapOpt + fatOpt + " --sectors-per-cluster 3", "power of two"},
        {base + " --heap-sector 99999999" + fatOpt + spcOpt, "outside the volume"},
        {base + " --heap-sector -4" + fatOpt + spcOpt, "--heap-sector"},
        {"ls --fs exfat " + quote(image) + heapOpt, "--heap-sector"},
    };
    for (const Case& c : cases) {
        CliResult bad = cli(c.args);
        EXPECT_NE(bad.rc, 0) << c.args;
        EXPECT_NE(bad.err.find(c.mentions), std::string::npos) << c.args << "\n" << bad.err;
    }
}

TEST(TableScanNames, PartitionsAreNamedByTheirBootSectors) {
    if (!haveTool("mkfs.exfat") || !haveTool("mkntfs") || !haveTool("sfdisk"))
        GTEST_SKIP() << "needs mkfs.exfat, mkntfs, sfdisk";
    const std::string img = fixtureImage("disk_misnamed.sh", "disk_misnamed.img");
    CliResult r = cli("partitions --json " + quote(img));
    ASSERT_EQ(r.rc, 0) << r.err;
    std::vector<std::string> kinds;
    // Each row's fileSystem must come from what its boot sector says, not from the type byte in
    // the table.
    for (auto& j : jsonLines(r.out)) kinds.push_back(j["fileSystem"]);
    // exFAT under type 0x83, NTFS under type 0x0C; an empty type-07 slot keeps its type's name.
    EXPECT_EQ(kinds, (std::vector<std::string>{"FAT64", "NTFS", "NTFS"})) << r.out;
    // Partition 0 is listed as exFAT despite its table type, so it must be readable.
    CliResult ls = cli("ls --partition 0 " + quote(img));
    EXPECT_EQ(ls.rc, 0) << ls.err;
}

}  // namespace
