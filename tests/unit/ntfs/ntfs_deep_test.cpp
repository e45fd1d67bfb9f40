// Deep and advanced NTFS scans of damaged copies of real volumes, and the search for MFT
// copies that the advanced scan starts from.
#include "base/bytes.h"
#include "fs/candidate_search.h"
#include "ntfs_test_util.h"
#include "support/faulty_source.h"

using namespace mudlark;
using namespace mudlark::ntfstest;

namespace {

ScanOptions deepOptions() {
    ScanOptions o;
    o.mode = ScanMode::Deep;
    return o;
}

std::string fileText(ntfs& r, NodeId node) {
    std::vector<std::uint8_t> data;
    if (!r.readFileData(node, data, 1u << 30)) return "<unreadable>";
    return std::string(data.begin(), data.end());
}

// Byte offset of the MFT in a volume image, from its boot sector.
std::uint64_t mftOffset(const std::vector<std::uint8_t>& img) {
    return le64(&img[0x30]) * le16(&img[11]) * img[13];
}

}  // namespace

TEST(NtfsDeep, FindsFilesWhenTheBootSectorAndTheFirstRecordsAreGone) {
    NTFS_FIXTURE_OR_SKIP(img);
    std::vector<std::uint8_t> bytes = readAll(img);
    ASSERT_EQ(bytes.size(), 32u << 20);
    // Boot sector, its backup in the last sector, and records 0-23 ($MFT, $MFTMirr, the root
    // folder...) zeroed: the cluster size must come from the $MFT copy in the mirror.
    const std::uint64_t mft = mftOffset(bytes);
    std::fill(bytes.begin(), bytes.begin() + 512, 0);
    std::fill(bytes.end() - 512, bytes.end(), 0);
    std::fill(bytes.begin() + std::ptrdiff_t(mft), bytes.begin() + std::ptrdiff_t(mft + 24 * 1024),
              0);
    Scanned s =
        scanImage(std::make_unique<MemReadSeek>(std::move(bytes)), "32  MB", 0, deepOptions());
    ASSERT_TRUE(s.ok) << s.reader->failureText();
    EXPECT_EQ(s.reader->clusterSize, 4096u);
    auto paths = pathsOf(*s.reader);
    // Folders keep their children through parent references; the top-level folders lost
    // their parent (the root) and hang under ORPHAN_ENTRY.
    ASSERT_EQ(paths.count("/ORPHAN_ENTRY/Docs/Sub/Deep/deep.txt"), 1u);
    EXPECT_EQ(paths.count("/ORPHAN_ENTRY/Many/file299"), 1u);
    EXPECT_EQ(paths.count("/ORPHAN_ENTRY/Names/Ünïcødé-日本.txt"), 1u);
    EXPECT_TRUE(s.reader->info(paths.at("/ORPHAN_ENTRY/Trash/gone.txt")).deleted);
    // A reused parent record is not taken for the deleted children's folder.
    EXPECT_EQ(paths.count("/ORPHAN_ENTRY/ReusedDir/childA.txt"), 0u);
    const std::pair<const char*, std::string> files[] = {
        {"/ORPHAN_ENTRY/Docs/Sub/Deep/deep.txt", "deep file\n"},
        {"/ORPHAN_ENTRY/Data/resident.txt", gen("text", 300, "3")},
        {"/ORPHAN_ENTRY/Data/nonres.txt", gen("rand", 5000, "4")},
        {"/ORPHAN_ENTRY/Data/frag.bin", gen("rand", 2400000, "12")},  // attribute list
        {"/ORPHAN_ENTRY/Comp/comp.txt", gen("text", 70000, "8")},
        {"/ORPHAN_ENTRY/Trash/gone.txt", gen("text", 9000, "10")},
    };
    for (const auto& [path, want] : files) {
        ASSERT_EQ(paths.count(path), 1u) << path;
        EXPECT_EQ(fileText(*s.reader, paths.at(path)), want) << path;
    }
}

TEST(NtfsDeep, AnIntactVolumeGivesTheStandardTreeAndAnOrphanFolder) {
    NTFS_FIXTURE_OR_SKIP(img);
    Scanned standard = scanFile(img);
    auto f = std::make_unique<FileReadSeek>();
    ASSERT_TRUE(f->open(img));
    Scanned deep = scanImage(std::move(f), "32  MB", 0, deepOptions());
    ASSERT_TRUE(deep.ok);
    auto want = pathsOf(*standard.reader), got = pathsOf(*deep.reader);
    for (const char* p : {"/Docs/Sub/Deep/deep.txt", "/Data/frag.bin", "/Many/file000",
                          "/GoneDir/inner.txt", "/ORPHAN_ENTRY"})
        EXPECT_EQ(got.count(p), 1u) << p;
    EXPECT_EQ(got.size(), want.size());
}

TEST(NtfsDeep, ReadsFourKilobyteRecords) {
    if (!haveNtfsTools()) GTEST_SKIP() << "mkntfs and ntfs-3g are needed";
    const std::string img = test::fixtureImage("ntfs_4k.sh", "ntfs_4k.v1.img");
    ASSERT_FALSE(img.empty());
    std::vector<std::uint8_t> bytes = readAll(img);
    ASSERT_EQ(le32(&bytes[0x40]) & 0xFF, 1u);  // one 4096-byte cluster per record
    const std::uint64_t mft = mftOffset(bytes);
    std::fill(bytes.begin(), bytes.begin() + 4096, 0);
    std::fill(bytes.begin() + std::ptrdiff_t(mft), bytes.begin() + std::ptrdiff_t(mft + 6 * 4096),
              0);
    Scanned s =
        scanImage(std::make_unique<MemReadSeek>(std::move(bytes)), "16  MB", 0, deepOptions());
    ASSERT_TRUE(s.ok);
    auto paths = pathsOf(*s.reader);
    ASSERT_EQ(paths.count("/ORPHAN_ENTRY/Docs/Sub/note.txt"), 1u);
    EXPECT_EQ(fileText(*s.reader, paths.at("/ORPHAN_ENTRY/Docs/Sub/note.txt")),
              gen("text", 3000, "41"));
    EXPECT_EQ(fileText(*s.reader, paths.at("/ORPHAN_ENTRY/Data/blob.bin")),
              gen("rand", 20000, "42"));
}

// An unreadable sector costs its chunk, with a status text; the sweep goes on.
TEST(NtfsDeep, AReadErrorSkipsItsChunk) {
    NTFS_FIXTURE_OR_SKIP(img);
    std::vector<std::uint8_t> bytes = readAll(img);
    const std::uint64_t chunk = 8u << 20;
    const std::uint64_t bad = ((mftOffset(bytes) / chunk + 2) % 4) * chunk + 4096;
    MemReadSeek inner(std::move(bytes));
    auto faulty = std::make_unique<test::FaultySource>(inner);
    faulty->failRange(bad, 512);
    struct Texts : ScanObserver {
        std::vector<std::string> texts;
        std::uint64_t errors = 0;
        void setStatus(const std::string& t) override { texts.push_back(t); }
        void readError(std::uint64_t, std::uint64_t, const std::string&) override { ++errors; }
    } seen;
    ntfs reader;
    VolumeEntry v;
    v.sizeText = "32  MB";
    reader.attach(VolumeView(faulty.get(), 0), v);
    reader.setReadErrorTarget(&seen);
    ScanControl control;
    ASSERT_TRUE(reader.scan(deepOptions(), seen, control));
    const std::string want =
        "Unreadable chunk at sector " + std::to_string((bad - 4096) / 512) + " skipped";
    EXPECT_NE(std::find(seen.texts.begin(), seen.texts.end(), want), seen.texts.end());
    EXPECT_GE(seen.errors, 1u);
    EXPECT_EQ(pathsOf(reader).count("/Docs/Sub/Deep/deep.txt"), 1u);
}

TEST(NtfsDeep, AVolumeWithoutRecordsShowsAnEmptyOrphanFolder) {
    Scanned s = scanImage(std::make_unique<MemReadSeek>(std::vector<std::uint8_t>(3 << 20, 0)),
                          "3  MB", 0, deepOptions());
    ASSERT_TRUE(s.ok);
    auto paths = pathsOf(*s.reader);
    ASSERT_EQ(paths.size(), 1u);
    EXPECT_EQ(paths.begin()->first, "/ORPHAN_ENTRY");
}

TEST(NtfsAdvanced, ReadsTheVolumeFromTheMftCandidate) {
    NTFS_FIXTURE_OR_SKIP(img);
    std::vector<std::uint8_t> bytes = readAll(img);
    const std::uint64_t mft = mftOffset(bytes);
    std::fill(bytes.begin(), bytes.begin() + 512, 0);
    // A torn record among the first eight does not hide the copy: $Boot is looked for seven
    // record sizes after $MFT, not counted among the records met.
    std::fill(bytes.begin() + std::ptrdiff_t(mft + 3 * 1024),
              bytes.begin() + std::ptrdiff_t(mft + 3 * 1024 + 4), 0);
    auto src = std::make_unique<MemReadSeek>(std::move(bytes));
    VolumeView view(src.get(), 0);
    ScanControl control;
    std::vector<Candidate> found =
        searchCandidates(view, candidateSearchFor("NTFS"), nullObserver(), control);
    // The MFT itself; the mirror holds only four records, without $Boot.
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].kind, CandidateKind::Mft);
    EXPECT_EQ(found[0].label, "MFT_ENTRY:0");
    EXPECT_EQ(found[0].sector, mft / 512);
    const std::vector<int> powers = {1, 2, 4, 16, 32, 64, 128};
    for (int v : powers)
        EXPECT_NE(
            std::find(found[0].sectorsPerCluster.begin(), found[0].sectorsPerCluster.end(), v),
            found[0].sectorsPerCluster.end());
    EXPECT_EQ(found[0].sectorsPerCluster.front(), 8);

    ScanOptions adv;
    adv.mode = ScanMode::Advanced;
    adv.mftSector = std::int64_t(found[0].sector);
    adv.sectorsPerCluster = 8;
    Scanned s = scanImage(std::move(src), "32  MB", 0, adv);
    ASSERT_TRUE(s.ok) << s.reader->failureText();
    auto paths = pathsOf(*s.reader);
    ASSERT_EQ(paths.count("/Docs/Sub/Deep/deep.txt"), 1u);
    EXPECT_EQ(fileText(*s.reader, paths.at("/Data/frag.bin")), gen("rand", 2400000, "12"));
}
