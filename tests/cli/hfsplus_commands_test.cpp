// mudlark-cli on HFS+ volumes the kernel's hfsplus driver wrote: a bare image recognised by its
// volume header, partitions of GPT, MBR and Apple partition map disks, deep mode, recover
// byte-exact with times, and search on composed names.
#include <sys/stat.h>

#include <set>

#include "cli_test.h"

namespace {

// Extracts one member of the reference archive to stdout. The name is given with a "./" prefix,
// since members are looked up by that exact path.
std::string reference(const std::string& name) {
    std::string out;
    runCommand(
        "xz -dc '" MUDLARK_FIXTURE_DIR "/hfsplus_files.tar.xz' | tar -xOf - './" + name + "'",
        &out);
    return out;
}

class HfsPlusCli : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!haveTool("xz")) GTEST_SKIP() << "needs xz";
        // Every test of this fixture uses the bare HFS+ image, with no partition table.
        image = fixtureImage("hfsplus_image.sh", "hfsplus_plain.img", {"plain.img"});
    }
    std::string image;
};

TEST_F(HfsPlusCli, BareImageAndDiskPartitionsListTheSameTree) {
    CliResult bare = cli("ls -r --json " + quote(image));
    ASSERT_EQ(bare.rc, 0) << bare.err;
    auto rows = rowsByPath(bare.out);
    const auto& hello = rows.at("/hello.txt");
    EXPECT_EQ(hello["size"], 16);
    EXPECT_EQ(hello["modified"], "2023-11-14T22:13:20Z");
    EXPECT_EQ(hello["accessed"], "2020-09-13T12:26:40Z");
    EXPECT_EQ(hello["deleted"], false);
    // The path is checked with precomposed é characters, so the listing must hold the names in
    // that form.
    EXPECT_TRUE(rows.count("/Docs/Caf\u00e9/d\u00e9compos\u00e9.txt"));
    EXPECT_EQ(rows.at("/Trash/OldFolder/gone-in-folder.txt")["deleted"], true);
    EXPECT_EQ(rows.at("/frag/frag.bin")["size"], 819323);

    // The checks on the bare image have already run; a skip here only leaves out the partitioned
    // disks.
    if (!haveTool("sgdisk") || !haveTool("sfdisk") || !haveTool("parted"))
        GTEST_SKIP() << "needs sgdisk, sfdisk, parted";
    // GPT, MBR and an Apple partition map, each with the volume as its first listed partition.
    for (const char* table : {"gpt", "mbr", "apm"}) {
        const std::string disk =
            fixtureImage("hfsplus_disk.sh", std::string("hfsplus_") + table + ".img", {table});
        CliResult part = cli("ls -r --json --partition 0 " + quote(disk));
        ASSERT_EQ(part.rc, 0) << table << part.err;
        // Whole-output equality: listing a partition must show the same paths, sizes and times as
        // the bare volume, with nothing from the partition's offset.
        EXPECT_EQ(part.out, bare.out) << table;
    }
}

TEST_F(HfsPlusCli, DeepModeAndSearch) {
    CliResult deep = cli("ls -r --json --mode deep " + quote(image));
    ASSERT_EQ(deep.rc, 0) << deep.err;
    auto rows = rowsByPath(deep.out);
    EXPECT_TRUE(rows.count("/Docs/Reports/2023/Q4/Final/deep.txt"));
    // Deep mode lists this deep path but must not list /ORPHAN_ENTRY.
    EXPECT_FALSE(rows.count("/ORPHAN_ENTRY"));

    // The term "compos" is a substring of both "décomposé" and "précomposé", so both must be
    // found.
    CliResult found = cli("search --json " + quote(image) + " compos");
    ASSERT_EQ(found.rc, 0) << found.err;
    std::set<std::string> paths;
    for (auto& j : jsonLines(found.out)) paths.insert(j["path"].get<std::string>());
    EXPECT_TRUE(paths.count("/Docs/Caf\u00e9/d\u00e9compos\u00e9.txt"));
    EXPECT_TRUE(paths.count("/Docs/Caf\u00e9/pr\u00e9compos\u00e9.txt"));
}

TEST_F(HfsPlusCli, RecoverWritesTheDataForkByteExactWithItsTimes) {
    TempDir out;
    CliResult r = cli("recover " + quote(image) + " --fs hfs+ --out " + quote(out.path()));
    ASSERT_EQ(r.rc, 0) << r.err;
    // Compared with == inside EXPECT_TRUE, so a failure does not print the 819323 bytes of either
    // side.
    EXPECT_TRUE(slurp(out.path() + "/frag/frag.bin") == reference("frag.bin"));
    // Only the data fork is written: withfork.txt must equal the plain data reference, with no
    // resource fork bytes mixed in.
    EXPECT_EQ(slurp(out.path() + "/Docs/withfork.txt"), reference("rsrc-data.txt"));
    EXPECT_EQ(slurp(out.path() + "/Docs/Caf\u00e9/d\u00e9compos\u00e9.txt"),
              reference("hello.txt"));
    struct stat st {};
    ASSERT_EQ(::stat((out.path() + "/frag/frag.bin").c_str(), &st), 0);
    // 1700000000 is 2023-11-14T22:13:20Z, the same instant the listing gives as hello.txt's
    // modified time.
    EXPECT_EQ(st.st_mtime, 1700000000);
}

}  // namespace
