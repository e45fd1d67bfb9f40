// The ext reader on volumes made by mke2fs -d (ext2 and ext3 block maps, ext4 extents, 64-bit
// descriptors and checksums) with deletions made by debugfs.
#include <sys/stat.h>

#include <set>
#include <sstream>

#include "ext_test_util.h"
#include "results/save_walk.h"

using namespace mudlark;
using namespace mudlark::test;

namespace {

// One test parameter: the filesystem type and block size handed to extImage.
struct Flavor {
    const char* type;
    int blockSize;
};

// Builds the test-name suffix, for example {"ext4", 1024} gives "ext4_1024". Names stay unique
// because each pair appears only once in the instantiation.
std::string flavorName(const ::testing::TestParamInfo<Flavor>& i) {
    return std::string(i.param.type) + "_" + std::to_string(i.param.blockSize);
}

class ExtImageTest : public ::testing::TestWithParam<Flavor> {
  protected:
    // Skips every test of the suite when the tools are missing. Otherwise it builds or fetches the
    // image for this flavor and requires the scan to succeed, printing the reader's failure text
    // if it does not.
    void SetUp() override {
        if (!haveExtTools()) GTEST_SKIP() << "mke2fs / debugfs / python3 not installed";
        image = extImage(GetParam().type, GetParam().blockSize);
        ASSERT_FALSE(image.empty());
        vol = scanExt(openImage(image));
        ASSERT_TRUE(vol.ok) << vol.ext->failureText();
    }
    std::string image;
    ExtVolume vol;
};

struct Expected {
    const char* path;
    NodeKind kind;
    bool deleted;
    std::uint64_t size;
};

}  // namespace

TEST_P(ExtImageTest, ListsLiveAndDeletedNamesWithKindsAndSizes) {
    // 240 letters plus ".txt" make a 244-byte name, which is still within the 255-byte name length
    // an ext directory entry can hold.
    const std::string longName = std::string(240, 'L') + ".txt";
    const std::string longPath = "/docs/" + longName;
    const Expected want[] = {
        {"/lost+found", NodeKind::Folder, false, 0},
        {"/docs", NodeKind::Folder, false, 0},
        {"/docs/deep/a/b/c/leaf.txt", NodeKind::File, false, 10},
        {"/docs/café ünïcødé.txt", NodeKind::File, false, 8},
        {"/docs/日本語.txt", NodeKind::File, false, 6},
        {longPath.c_str(), NodeKind::File, false, 10},
        {"/empty", NodeKind::Folder, false, 0},
        {"/big.bin", NodeKind::File, false, 3 * 1024 * 1024 + 123},
        {"/sparse.bin", NodeKind::File, false, 9 * 1024 * 1024},
        {"/fragmented.bin", NodeKind::File, false, (1499 * 2 + 1) * 4096},
        {"/link", NodeKind::File, false, 15},  // a link is saved as its target's text
        {"/longlink", NodeKind::File, false, 96},
        {"/fifo", NodeKind::Other, false, 0},
        {"/blockdev", NodeKind::Other, false, 0},  // mode 0x6000 carries the folder bit
        // debugfs rm keeps the inode's block list: sizes stay known.
        {"/deleted.txt", NodeKind::File, true, 14},
        {"/deleted_big.bin", NodeKind::File, true, 16384},
        {"/gone_dir", NodeKind::Folder, true, 0},
        {"/gone_dir/inner.txt", NodeKind::File, true, 6},
        {"/gone_dir/sub", NodeKind::Folder, true, 0},
        {"/gone_dir/sub/inner2.txt", NodeKind::File, true, 7},
        // Its inode lost its block list: listed, with nothing to save.
        {"/cleared.txt", NodeKind::File, true, 0},
    };
    for (const auto& w : want) {
        SCOPED_TRACE(w.path);
        const NodeId n = vol.at(w.path);
        ASSERT_NE(n, kNoNode);
        const NodeInfo i = vol.ext->info(n);
        EXPECT_EQ(i.kind, w.kind);
        EXPECT_EQ(i.deleted, w.deleted);
        EXPECT_EQ(i.size, w.size);
        // Among the listed rows, only these three folders may report children, so /lost+found and
        // /empty must show none.
        EXPECT_EQ(vol.ext->hasChildren(n), std::string(w.path) == "/docs" ||
                                               std::string(w.path) == "/gone_dir" ||
                                               std::string(w.path) == "/gone_dir/sub");
    }
    // Nothing is listed twice and no dot entries appear.
    std::set<std::string> seen;
    for (const auto& [p, n] : vol.paths) {
        EXPECT_TRUE(seen.insert(p).second) << p;
        // The two finds agree when "/." is absent, since both return npos, or when its first
        // occurrence begins "/..". For example, "/docs/." gives 5 against npos and fails.
        EXPECT_EQ(p.find("/."), p.find("/.."));
    }
}

TEST_P(ExtImageTest, SavesEveryFileByteExactWithHolesAndTimes) {
    TempDir src;
    // The reference bytes come from the tree that makeExtTree writes under src, read back with
    // readWholeFile.
    ASSERT_TRUE(makeExtTree(src.path()));
    for (const char* p :
         {"/big.bin", "/sparse.bin", "/fragmented.bin", "/docs/readme.txt", "/docs/日本語.txt",
          "/deleted.txt", "/deleted_big.bin", "/gone_dir/inner.txt", "/gone_dir/sub/inner2.txt"}) {
        SCOPED_TRACE(p);
        std::vector<std::uint8_t> got;
        ASSERT_TRUE(vol.ext->readFileData(vol.at(p), got, UINT64_MAX));
        EXPECT_TRUE(got == readWholeFile(src.path() + p));
    }
    std::vector<std::uint8_t> link;
    // A limit of 100 bytes is above both link lengths in the table (15 and 96). "docs/readme.txt"
    // is exactly the 15 bytes listed for /link.
    ASSERT_TRUE(vol.ext->readFileData(vol.at("/link"), link, 100));
    EXPECT_EQ(std::string(link.begin(), link.end()), "docs/readme.txt");
    ASSERT_TRUE(vol.ext->readFileData(vol.at("/longlink"), link, 100));
    EXPECT_EQ(link.size(), 96u);

    // A saved sparse file keeps its holes and its modification time (seconds since 1970 UTC).
    TempDir out;
    const std::string sparse = out.path() + "/sparse.bin";
    SaveResult r = saveNodeToFile(*vol.ext, vol.at("/sparse.bin"), sparse);
    ASSERT_EQ(r.status, SaveResult::Status::Ok) << r.reason;
    struct stat st {};
    ASSERT_EQ(::stat(sparse.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 9 * 1024 * 1024);
    // st_blocks counts 512-byte units. Less than 1 MiB allocated for a 9 MiB file shows that the
    // holes were not written out as data.
    EXPECT_LT(std::uint64_t(st.st_blocks) * 512, 1024u * 1024u);
    EXPECT_EQ(st.st_mtim.tv_sec, 1614834367);  // 2021-03-04 05:06:07 UTC
    const std::string readme = out.path() + "/readme.txt";
    ASSERT_EQ(saveNodeToFile(*vol.ext, vol.at("/docs/readme.txt"), readme).status,
              SaveResult::Status::Ok);
    ASSERT_EQ(::stat(readme.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1577836798);  // 2019-12-31 23:59:58 UTC
    // Both times are optional, so their presence is asserted before the seconds are compared.
    const FileTimes t = vol.ext->fileTimes(vol.at("/docs/readme.txt"));
    ASSERT_TRUE(t.modified && t.accessed);
    EXPECT_EQ(t.modified->sec, 1577836798);
    EXPECT_EQ(vol.ext->formatEntryTimes(vol.at("/docs/readme.txt")).attributes, "-OR-GR-UW-UR");
}

TEST_P(ExtImageTest, ClearedInodeSaysWhyNothingWasWritten) {
    const NodeId n = vol.at("/cleared.txt");
    ASSERT_NE(n, kNoNode);
    TempDir out;
    const std::string path = out.path() + "/cleared.txt";
    const SaveResult r = saveNodeToFile(*vol.ext, n, path);
    EXPECT_EQ(r.status, SaveResult::Status::Failed);
    EXPECT_NE(r.reason.find("cleared"), std::string::npos) << r.reason;
    struct stat st {};
    EXPECT_NE(::stat(path.c_str(), &st), 0);  // no empty file left behind
}

TEST_P(ExtImageTest, ListsTheSameNamesAsFls) {
    if (!haveTool("fls")) GTEST_SKIP() << "The Sleuth Kit not installed";
    std::string out;
    // The -r and -p options make fls recurse and print full paths. TZ=UTC keeps its time columns
    // fixed whatever the machine's zone.
    ASSERT_EQ(runCommand("TZ=UTC fls -r -p '" + image + "'", &out), 0);
    std::set<std::string> theirs, ours;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        const auto tab = line.find('\t');
        // A tab separates fls's metadata from the path. Lines without one are skipped, as are
        // entries involving $OrphanFiles, which are left out of this comparison.
        if (tab == std::string::npos || line.find("$OrphanFiles") != std::string::npos) continue;
        const bool deleted = line.find(" * ") != std::string::npos;
        // A deleted name, marked " * " by fls, is keyed as "* /path", matching the form used for
        // our own names below.
        theirs.insert((deleted ? "* /" : "/") + line.substr(tab + 1));
    }
    for (const auto& [p, n] : vol.paths) ours.insert((vol.ext->info(n).deleted ? "* " : "") + p);
    // fls reads the index root of an htree folder (in the slack of "..") as directory entries
    // and may list a deleted name made of its bytes; that is the only difference allowed.
    for (const std::string& p : theirs) {
        if (!ours.count(p)) {
            // The only fls-only names tolerated are deleted ones under /many/.
            EXPECT_EQ(p.rfind("* /many/", 0), 0u) << p << " listed by fls only";
        }
    }
    // The check in the other direction allows no exceptions: every name we list must also appear
    // in fls's output.
    for (const std::string& p : ours) EXPECT_TRUE(theirs.count(p)) << p << " listed by us only";
}

TEST_P(ExtImageTest, FreeRangesFollowTheBlockBitmaps) {
    std::vector<ByteRange> free;
    ASSERT_TRUE(vol.ext->freeRanges(free));
    ASSERT_FALSE(free.empty());
    std::uint64_t total = 0, last = 0;
    for (const auto& r : free) {
        // Each range must start at or after the end of the previous one, which checks both the
        // ascending order and the absence of overlap.
        EXPECT_GE(r.offset, last);  // ascending, not overlapping
        last = r.offset + r.length;
        total += r.length;
    }
    std::string dump;
    ASSERT_EQ(runCommand("dumpe2fs '" + image + "' 2>/dev/null", &dump), 0);
    // The block-count comparison runs only when dumpe2fs reports no BLOCK_UNINIT group. The offset
    // +12 skips the text "Free blocks:", and stoull then skips the spaces and reads the leading
    // digits.
    if (dump.find("BLOCK_UNINIT") == std::string::npos) {
        const auto at = dump.find("Free blocks:");
        ASSERT_NE(at, std::string::npos);
        // total is in bytes, so it is divided by the block size to compare it with dumpe2fs's
        // block count.
        EXPECT_EQ(total / std::uint64_t(GetParam().blockSize), std::stoull(dump.substr(at + 12)));
    }
    // The data of a deleted file lies in free space; the data of a live one does not.
    auto inFree = [&](const char* path) {
        // Looks up the record's inode number, reads that inode, and maps its blocks into runs. The
        // first run's physical block gives the byte offset of the file's data.
        const auto n =
            vol.ext->readInode(vol.ext->records()[std::size_t(vol.at(path))].inodeNumber());
        std::vector<ext2Class::Run> runs;
        std::string problem;
        vol.ext->mapBlocks(*n, 1, runs, problem);
        // For example, physical block 300 at 1024-byte blocks gives byte 307200.
        const std::uint64_t byte = runs.at(0).physical * std::uint64_t(GetParam().blockSize);
        for (const auto& r : free)
            if (byte >= r.offset && byte - r.offset < r.length) return true;
        return false;
    };
    EXPECT_TRUE(inFree("/deleted_big.bin"));
    EXPECT_FALSE(inFree("/big.bin"));
}

// Four flavors: ext2 and ext3 each at one block size, and ext4 at both 1024 and 4096.
INSTANTIATE_TEST_SUITE_P(Flavors, ExtImageTest,
                         ::testing::Values(Flavor{"ext2", 1024}, Flavor{"ext3", 4096},
                                           Flavor{"ext4", 4096}, Flavor{"ext4", 1024}),
                         flavorName);
