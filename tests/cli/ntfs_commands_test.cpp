// mudlark-cli ls and recover end to end on NTFS images made by mkntfs and ntfs-3g.
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "cli_test.h"

namespace {

// Runs ls recursively with JSON output and maps each line's object by its path. A failing exit
// status is recorded with EXPECT rather than ASSERT, since gtest's ASSERT macros only work in
// functions returning void, and parsing goes on with whatever was printed.
std::map<std::string, nlohmann::json> lsJson(const std::string& args) {
    CliResult r = cli("ls -r --json " + args);
    EXPECT_EQ(r.rc, 0) << r.err;
    std::map<std::string, nlohmann::json> byPath;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
        // Blank lines, such as a trailing one, would make the JSON parser throw.
        if (line.empty()) continue;
        auto j = nlohmann::json::parse(line);
        // A path listed more than once keeps every entry: the second copy of "/Dup/same.txt" is
        // stored as "/Dup/same.txt#", a third as "/Dup/same.txt##".
        std::string p = j["path"];
        while (byPath.count(p)) p += "#";
        byPath[p] = j;
    }
    return byPath;
}

// Returns the stdout of the fixture script ntfs_gen.sh for a kind, a byte count and a seed; the
// recover test compares restored files against these bytes.
std::string gen(const std::string& kind, std::size_t size, const std::string& seed) {
    std::string out;
    runCommand("bash " + std::string(MUDLARK_FIXTURE_DIR) + "/ntfs_gen.sh " + kind + " " +
                   std::to_string(size) + " " + seed,
               &out);
    return out;
}

class NtfsCli : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!haveTool("mkntfs") || !haveTool("ntfs-3g") || !haveTool("setfattr"))
            GTEST_SKIP() << "needs mkntfs, ntfs-3g (FUSE) and setfattr";
        image = fixtureImage("ntfs_basic.sh", "ntfs_basic.v2.img");
        ASSERT_FALSE(image.empty());
    }
    std::string image;
};

TEST_F(NtfsCli, LsShowsPathsFlagsSizesAndTimes) {
    auto byPath = lsJson(quote(image));
    ASSERT_TRUE(byPath.count("/Data/timed.txt"));
    EXPECT_EQ(byPath["/Data/timed.txt"]["modified"], "2012-03-04T15:05:00Z");
    EXPECT_EQ(byPath["/Data/timed.txt"]["accessed"], "2013-05-06T07:08:09Z");
    EXPECT_EQ(byPath["/Data/timed.txt"]["size"], 1000);
    // frag.bin holds 2400000 bytes, as the recover test shows; 2400000 / 1048576 is about 2.289,
    // printed as "2.29 MB".
    EXPECT_EQ(byPath["/Data/frag.bin"]["sizeText"], "2.29 MB");
    EXPECT_EQ(byPath["/Trash/gone.txt"]["deleted"], true);
    EXPECT_EQ(byPath["/GoneDir"]["folder"], true);
    EXPECT_EQ(byPath["/GoneDir"]["deleted"], true);
    EXPECT_TRUE(byPath.count("/ORPHAN_ENTRY/childA.txt"));
    EXPECT_TRUE(byPath.count("/Dup/same.txt#"));
    EXPECT_EQ(byPath["/Comp/comp.txt"]["attributes"], "-A-C");
    // The short 8.3 alias of a long name is not listed as an entry of its own.
    EXPECT_FALSE(byPath.count("/Names/LONGFI~1.TXT"));
}

TEST_F(NtfsCli, LsFindsThePartitionOfADiskImage) {
    if (!haveTool("sfdisk")) GTEST_SKIP() << "needs sfdisk";
    std::string disk = fixtureImage("ntfs_disk.sh", "ntfs_disk.v2.img", {image});
    ASSERT_FALSE(disk.empty());
    auto viaStart = lsJson("--start-sector 2048 " + quote(disk));
    EXPECT_TRUE(viaStart.count("/Docs/Sub/Deep/deep.txt"));
}

TEST_F(NtfsCli, LsAVolumeWithoutItsBootSector) {
    TempDir tmp;
    std::string copy = tmp.path() + "/noboot.img";
    fs::copy_file(image, copy);
    // conv=notrunc zeroes the first 512-byte sector in place and keeps the copy's full length.
    ASSERT_EQ(runCommand("dd if=/dev/zero of=" + quote(copy) +
                         " bs=512 count=1 conv=notrunc status=none"),
              0);
    // With the boot sector gone, the start sector and the file system type are given on the
    // command line.
    auto byPath = lsJson("--start-sector 0 --fs ntfs " + quote(copy));
    EXPECT_TRUE(byPath.count("/Docs/Sub/Deep/deep.txt"));
    EXPECT_TRUE(byPath.count("/Data/frag.bin"));
}

TEST_F(NtfsCli, RecoverIsByteExactAndStaysInsideTheOutputFolder) {
    TempDir out;
    fs::path o = fs::path(out.path()) / "restored";
    CliResult r = cli("recover " + quote(image) + " --out " + quote(o.string()));
    EXPECT_EQ(r.rc, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("failures: 0"), std::string::npos) << r.out;
    EXPECT_EQ(slurp(o / "Data/resident.txt"), gen("text", 300, "3"));
    EXPECT_EQ(slurp(o / "Data/frag.bin"), gen("rand", 2400000, "12"));
    EXPECT_EQ(slurp(o / "Comp/comp.txt"), gen("text", 70000, "8"));
    EXPECT_EQ(slurp(o / "Trash/gone.txt"), gen("text", 9000, "10"));
    EXPECT_EQ(slurp(o / "ORPHAN_ENTRY/childB.txt"), gen("text", 50, "2"));
    // Both deleted files of one name survive.
    std::string a = slurp(o / "Dup/same.txt"), b = slurp(o / "Dup/same (1).txt");
    EXPECT_EQ(a + b, gen("text", 120, "13") + gen("text", 130, "14"));
    struct stat st {};
    ASSERT_EQ(::stat((o / "Data/timed.txt").c_str(), &st), 0);
    // 1330873500 seconds is 2012-03-04 15:05:00 UTC, the modified time ls reports for this file.
    EXPECT_EQ(st.st_mtime, 1330873500);
    // "../evil1.txt" and "a/b/slas.txt" were made safe inside Hostile.
    int hostile = 0;
    // Every entry directly inside Hostile must be a plain file, and there must be exactly two of
    // them.
    for (auto& e : fs::directory_iterator(o / "Hostile")) {
        EXPECT_TRUE(e.is_regular_file()) << e.path();
        ++hostile;
    }
    EXPECT_EQ(hostile, 2);
    for (auto& e : fs::recursive_directory_iterator(out.path()))
        EXPECT_EQ(fs::relative(e.path(), out.path()).string().rfind("restored", 0), 0u) << e.path();
    EXPECT_FALSE(fs::exists(o / "$BadClus"));
}

// A volume without its boot sector: `candidates` names the MFT, `ls --mode advanced` reads
// from it, `ls --mode deep` finds the files with the start sector and --fs alone.
TEST_F(NtfsCli, CandidatesThenAdvancedAndDeep) {
    TempDir dir;
    const std::string img = dir.path() + "/noboot.img";
    std::string bytes = slurp(image);
    // Zeroed in memory and written out whole, which leaves the same image as the dd step of
    // LsAVolumeWithoutItsBootSector.
    std::fill(bytes.begin(), bytes.begin() + 512, '\0');
    std::ofstream(img, std::ios::binary) << bytes;
    const std::string vol = "--start-sector 0 --fs ntfs " + quote(img);

    CliResult r = cli("candidates --json " + vol);
    ASSERT_EQ(r.rc, 0) << r.err;
    auto rows = jsonLines(r.out);
    ASSERT_EQ(rows.size(), 1u) << r.out;
    EXPECT_EQ(rows[0]["kind"], "MFT");
    EXPECT_EQ(rows[0]["label"], "MFT_ENTRY:0");
    // "sectorsPerCluster" is an array; only its first value is checked, and 8 is passed on to the
    // advanced scan.
    EXPECT_EQ(rows[0]["sectorsPerCluster"][0], 8);
    // The reported MFT sector becomes --mft-sector for the advanced listing.
    const std::int64_t sector = rows[0]["sector"];

    auto adv = lsJson("--mode advanced --mft-sector " + std::to_string(sector) +
                      " --sectors-per-cluster 8 " + vol);
    EXPECT_TRUE(adv.count("/Docs/Sub/Deep/deep.txt"));
    auto deep = lsJson("--mode deep " + vol);
    EXPECT_TRUE(deep.count("/Docs/Sub/Deep/deep.txt"));
    EXPECT_TRUE(deep.count("/ORPHAN_ENTRY"));
}

}  // namespace
