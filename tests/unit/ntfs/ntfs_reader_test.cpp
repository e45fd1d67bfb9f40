// The NTFS reader against a volume made by mkntfs and filled through ntfs-3g.
#include <algorithm>
#include <cstdlib>
#include <ctime>

#include "ntfs_test_util.h"

using namespace mudlark;
using namespace mudlark::ntfstest;

namespace {

class TzGuard {
  public:
    explicit TzGuard(const char* tz) {
        const char* old = std::getenv("TZ");
        if (old) old_ = old, had_ = true;
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    ~TzGuard() {
        if (had_)
            ::setenv("TZ", old_.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

  private:
    std::string old_;
    bool had_ = false;
};

}  // namespace

// Walks the whole tree through pathsOf and, for each expected path, checks that it exists and has
// the expected folder flag, deleted flag and, where given, size.
TEST(NtfsReader, ListsTheTreeWithNamesFlagsAndSizes) {
    NTFS_FIXTURE_OR_SKIP(img);
    Scanned s = scanFile(img);
    ASSERT_TRUE(s.ok) << s.reader->failureText();
    auto paths = pathsOf(*s.reader);
    // 255 characters, the longest legal name, so that a name of exactly this length must come
    // through whole.
    const std::string longName(255, 'n');

    struct Want {
        std::string path;
        bool folder, deleted;
        std::int64_t size;  // -1: not checked
    };
    // pathsOf joins names with "/" and appends "#" when a path is already taken, so
    // "/Dup/same.txt#" is the second deleted same.txt. ".." in the Hostile keys stays literal
    // because nothing resolves it. The sparse.bin size works out to 301 * 4096 + 4096 = 1236992
    // bytes, the logical size including the hole.
    const Want wants[] = {
        {"/$MFT", false, false, -1},
        {"/Docs/Sub/Deep/deep.txt", false, false, 10},
        {"/Names/" + longName, false, false, 13},  // the longest legal name is kept
        {"/Names/Ünïcødé-日本.txt", false, false, 8},
        {"/Names/Long File Name.txt", false, false, 10},  // the long name, not LONGFI~1.TXT
        {"/Data/resident.txt", false, false, 300},
        {"/Data/nonres.txt", false, false, 5000},
        {"/Data/empty.txt", false, false, 0},
        {"/Data/sparse.bin", false, false, 301 * 4096 + 4096},
        {"/Data/frag.bin", false, false, 2400000},  // data described by an attribute list
        {"/Comp/comp.txt", false, false, 70000},
        {"/Trash/gone.txt", false, true, 9000},
        {"/GoneDir", true, true, 0},
        {"/GoneDir/inner.txt", false, true, 700},
        {"/Dup/same.txt", false, true, -1},
        {"/Dup/same.txt#", false, true, -1},
        {"/ReusedDir", true, false, 0},
        {"/ReusedFile", false, false, 7},
        {"/ORPHAN_ENTRY", true, false, 0},
        {"/Hostile/../evil1.txt", false, false, 12},
        {"/Hostile/a/b/slas.txt", false, false, 12},
    };
    // ASSERT_NE ends the whole test at the first missing path. SCOPED_TRACE puts that path into
    // the failure message.
    for (const Want& w : wants) {
        SCOPED_TRACE(w.path);
        auto it = paths.find(w.path);
        ASSERT_NE(it, paths.end());
        NodeInfo i = s.reader->info(it->second);
        EXPECT_EQ(i.isFolder(), w.folder);
        EXPECT_EQ(i.deleted, w.deleted);
        // A negative size marks entries whose size is not checked, such as $MFT and the duplicate
        // deleted files.
        if (w.size >= 0) {
            EXPECT_EQ(i.size, std::uint64_t(w.size));
        }
    }
    // Only the long name is listed, and the short alias never shows up as a separate entry.
    EXPECT_EQ(paths.count("/Names/LONGFI~1.TXT"), 0u);
    // There are exactly two same.txt entries, so pathsOf never needs a second "#".
    EXPECT_EQ(paths.count("/Dup/same.txt##"), 0u);
    // The children of the reused parents are not shown under the folder or file that took
    // their parents' records, but under ORPHAN_ENTRY.
    EXPECT_EQ(paths.count("/ORPHAN_ENTRY/childA.txt"), 1u);
    EXPECT_EQ(paths.count("/ORPHAN_ENTRY/childB.txt"), 1u);
    // The sum must be zero, so neither child may appear under the folder that took its parent's
    // record.
    EXPECT_EQ(paths.count("/ReusedDir/childA.txt") + paths.count("/ReusedDir/childB.txt"), 0u);
}

// The loop stops one short of the end because ORPHAN_ENTRY is expected last regardless of its
// record number. Only the children before it must be in strictly increasing NodeId order.
TEST(NtfsReader, ChildrenComeInRecordOrderWithTheOrphanFolderLast) {
    NTFS_FIXTURE_OR_SKIP(img);
    Scanned s = scanFile(img);
    ASSERT_TRUE(s.ok);
    std::vector<NodeId> top;
    s.reader->children(s.reader->rootNode(), top);
    ASSERT_FALSE(top.empty());
    EXPECT_EQ(s.reader->info(top.back()).name, "ORPHAN_ENTRY");
    for (std::size_t i = 1; i + 1 < top.size(); ++i) EXPECT_LT(top[i - 1], top[i]);
    // 300 files in one folder, all there, in order.
    auto paths = pathsOf(*s.reader);
    std::vector<NodeId> many;
    // paths.at throws if /Many is absent, which fails the test rather than reading a bogus id.
    s.reader->children(paths.at("/Many"), many);
    ASSERT_EQ(many.size(), 300u);
    EXPECT_EQ(s.reader->info(many.front()).name, "file000");
    EXPECT_EQ(s.reader->info(many.back()).name, "file299");
    EXPECT_EQ(s.reader->countFiles(paths.at("/Many")), 300u);
    // Orphans: the latest record first.
    std::vector<NodeId> orphans;
    s.reader->children(paths.at("/ORPHAN_ENTRY"), orphans);
    ASSERT_GE(orphans.size(), 2u);
    // The orphans run the other way: each NodeId is greater than the next.
    for (std::size_t i = 1; i < orphans.size(); ++i) EXPECT_GT(orphans[i - 1], orphans[i]);
}

// TzGuard pins TZ to UTC, so the local-time texts below do not depend on the machine running the
// test.
TEST(NtfsReader, TimesAndListTexts) {
    NTFS_FIXTURE_OR_SKIP(img);
    TzGuard tz("UTC");
    Scanned s = scanFile(img);
    ASSERT_TRUE(s.ok);
    auto paths = pathsOf(*s.reader);
    NodeId timed = paths.at("/Data/timed.txt");
    FileTimes t = s.reader->fileTimes(timed);
    ASSERT_TRUE(t.modified && t.accessed && t.created);
    EXPECT_EQ(t.modified->sec, 1330873500);  // 2012-03-04 15:05:00 UTC
    EXPECT_EQ(t.accessed->sec, 1367824089);  // 2013-05-06 07:08:09 UTC
    EXPECT_GT(t.created->sec, 1600000000);   // made when the fixture was built
    EntryTexts texts = s.reader->formatEntryTimes(timed);
    // The text has the form MM/DD/YYYY, two spaces, then a 12-hour time, so 15:05 UTC prints as
    // 03:05 PM.
    EXPECT_EQ(texts.modified, "03/04/2012  03:05 PM");
    EXPECT_EQ(texts.accessed, "05/06/2013  07:08 AM");
    EXPECT_EQ(texts.attributes, "-A");
    // Sizes below a kilobyte print in Bytes. 5000 / 1024 = 4.88 KB and 2400000 / 1048576 = 2.29
    // MB, both with two decimals, and a folder prints 0 Bytes.
    EXPECT_EQ(s.reader->formatEntrySize(timed), "1000 Bytes");
    EXPECT_EQ(s.reader->formatEntrySize(paths.at("/Data/nonres.txt")), "4.88 KB");
    EXPECT_EQ(s.reader->formatEntrySize(paths.at("/Data/frag.bin")), "2.29 MB");
    EXPECT_EQ(s.reader->formatEntrySize(paths.at("/Docs")), "0 Bytes");
    // The compressed file adds "-C" after the "-A" that timed.txt shows.
    EXPECT_EQ(s.reader->formatEntryTimes(paths.at("/Comp/comp.txt")).attributes, "-A-C");
}

TEST(NtfsReader, TimesFollowTheTimeZone) {
    NTFS_FIXTURE_OR_SKIP(img);
    TzGuard tz("CET-1");  // UTC+1 all year
    Scanned s = scanFile(img);
    ASSERT_TRUE(s.ok);
    EntryTexts texts = s.reader->formatEntryTimes(pathsOf(*s.reader).at("/Data/timed.txt"));
    // The same 15:05 UTC modification time moves one hour ahead, to 04:05 PM, showing that the
    // text follows TZ.
    EXPECT_EQ(texts.modified, "03/04/2012  04:05 PM");
}

// With the first sector zeroed, the reader has to find the MFT without the boot sector.
TEST(NtfsReader, ListsAVolumeWhoseBootSectorIsGone) {
    NTFS_FIXTURE_OR_SKIP(img);
    std::vector<std::uint8_t> bytes = readAll(img);
    // 32 << 20 is 32 MiB, which matches the "32  MB" size text passed to the scan.
    ASSERT_EQ(bytes.size(), 32u << 20);
    std::fill(bytes.begin(), bytes.begin() + 512, 0);
    Scanned s = scanImage(std::make_unique<MemReadSeek>(std::move(bytes)), "32  MB");
    ASSERT_TRUE(s.ok) << s.reader->failureText();
    auto paths = pathsOf(*s.reader);
    EXPECT_EQ(paths.count("/Docs/Sub/Deep/deep.txt"), 1u);
    EXPECT_EQ(paths.count("/Data/frag.bin"), 1u);
    // The cluster size is still recovered, even though the boot sector that normally records it is
    // gone.
    EXPECT_EQ(s.reader->clusterSize, 4096u);
}

// 2048 zero sectors, 1 MiB, are put in front of the volume. Passing startSector 2048 makes the
// VolumeView start at byte 2048 * 512 = 1048576.
TEST(NtfsReader, FindsTheVolumeInsideADiskImage) {
    NTFS_FIXTURE_OR_SKIP(img);
    std::vector<std::uint8_t> bytes(2048 * 512, 0);
    std::vector<std::uint8_t> vol = readAll(img);
    bytes.insert(bytes.end(), vol.begin(), vol.end());
    Scanned s = scanImage(std::make_unique<MemReadSeek>(std::move(bytes)), "32  MB", 2048);
    ASSERT_TRUE(s.ok);
    EXPECT_EQ(pathsOf(*s.reader).count("/Docs/Sub/Deep/deep.txt"), 1u);
}

TEST(NtfsReader, RefusesWhatItCannotRead) {
    // No boot sector, no MFT anywhere: a failure with a reason, not an empty success.
    Scanned s =
        scanImage(std::make_unique<MemReadSeek>(std::vector<std::uint8_t>(4 << 20, 0)), "4  MB");
    // An all-zero 4 MiB image must fail with a non-empty reason.
    EXPECT_FALSE(s.ok);
    EXPECT_FALSE(s.reader->failureText().empty());
    // Advanced mode without a record at the chosen sector says so.
    ScanOptions adv;
    adv.mode = ScanMode::Advanced;
    // In Advanced mode the caller supplies the MFT sector and the sectors per cluster. The image
    // is all zeros, so no record exists at sector 64.
    adv.mftSector = 64;
    adv.sectorsPerCluster = 8;
    Scanned a = scanImage(std::make_unique<MemReadSeek>(std::vector<std::uint8_t>(1 << 20, 0)),
                          "1  MB", 0, adv);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.reader->failureText(), "No MFT record at the chosen sector");
}

namespace {

// Keeps every status text in the order the scan sent it.
class Recorder : public ScanObserver {
  public:
    void setStatus(const std::string& text) override { texts.push_back(text); }
    bool saw(const std::string& t) const {
        return std::find(texts.begin(), texts.end(), t) != texts.end();
    }
    std::vector<std::string> texts;
};

// Stops the scan when a given status text shows up.
class StopAt : public ScanObserver {
  public:
    StopAt(ScanControl& c, std::string text) : control(c), at(std::move(text)) {}
    void setStatus(const std::string& text) override {
        // control is the same ScanControl the scan was given, so the stop request reaches the scan
        // that is running.
        if (text == at) control.requestStop();
    }
    ScanControl& control;
    std::string at;
};

}  // namespace

// Runs a Standard scan twice over the same image, once with the boot sector intact and once
// zeroed, and checks the status texts each road sends. The texts are compared verbatim, leading
// space and spelling included.
TEST(NtfsReader, StatusTextsOfBothRoads) {
    NTFS_FIXTURE_OR_SKIP(img);
    // The lambda returns its Recorder by value. The ntfs, source and control it used die with the
    // lambda call.
    auto run = [](std::vector<std::uint8_t> bytes) {
        Recorder rec;
        ntfs r;
        MemReadSeek src(std::move(bytes));
        VolumeEntry v;
        v.sizeText = "32  MB";
        r.attach(VolumeView(&src, 0), v);
        ScanControl c;
        EXPECT_TRUE(r.scan(ScanOptions{ScanMode::Standard}, rec, c));
        return rec;
    };
    std::vector<std::uint8_t> bytes = readAll(img);
    Recorder fine = run(bytes);
    for (const char* t :
         {" ParsingBasedOnMFT is going on....", "boot sector is fine.Getting run of mft entry...",
          "Got run...", "parsing MFT entry 0..."})
        EXPECT_TRUE(fine.saw(t)) << t;
    // Zeroing the first 512 bytes sends the second run down the corrupt-boot-sector road.
    std::fill(bytes.begin(), bytes.begin() + 512, 0);
    Recorder corrupt = run(bytes);
    for (const char* t : {"boot sector corrupt.Scanning for first mft entry...",
                          "found mft entry.getting its run ...", "got run ..."})
        EXPECT_TRUE(corrupt.saw(t)) << t;
}

TEST(NtfsReader, AStoppedScanKeepsWhatItHas) {
    NTFS_FIXTURE_OR_SKIP(img);
    std::vector<std::uint8_t> bytes = readAll(img);
    std::fill(bytes.begin(), bytes.begin() + 512, 0);
    MemReadSeek src(std::move(bytes));
    ntfs r;
    VolumeEntry v;
    v.sizeText = "32  MB";
    r.attach(VolumeView(&src, 0), v);
    ScanControl c;
    StopAt stop(c, "boot sector corrupt.Scanning for first mft entry...");
    // A stopped scan still reports success, and it keeps whatever it had built by then.
    EXPECT_TRUE(r.scan(ScanOptions{ScanMode::Standard}, stop, c));
    std::vector<NodeId> top;
    r.children(r.rootNode(), top);
    // The stop comes before any MFT record is parsed, so the root holds only the orphan folder.
    ASSERT_EQ(top.size(), 1u);
    EXPECT_EQ(r.info(top[0]).name, "ORPHAN_ENTRY");
}

// Builds one image with 512-byte clusters and one with 65536-byte clusters, then reads each with
// the boot sector intact and zeroed.
TEST(NtfsReader, SmallAndLargeClusters) {
    if (!haveNtfsTools()) GTEST_SKIP() << "mkntfs and ntfs-3g (FUSE) are needed";
    for (const char* cluster : {"512", "65536"}) {
        SCOPED_TRACE(cluster);
        std::string img = test::fixtureImage(
            "ntfs_cluster.sh", std::string("ntfs_cluster_") + cluster + ".v1.img", {cluster});
        ASSERT_FALSE(img.empty());
        std::vector<std::uint8_t> bytes = readAll(img);
        for (bool zeroBoot : {false, true}) {
            SCOPED_TRACE(zeroBoot ? "boot sector zeroed" : "boot sector intact");
            // Each pass gets a fresh copy, so zeroing in one pass never leaks into the next.
            auto copy = bytes;
            if (zeroBoot) std::fill(copy.begin(), copy.begin() + 512, 0);
            Scanned s = scanImage(std::make_unique<MemReadSeek>(std::move(copy)), "24  MB");
            ASSERT_TRUE(s.ok) << s.reader->failureText();
            EXPECT_EQ(s.reader->clusterSize, std::uint64_t(std::stoul(cluster)));
            auto paths = pathsOf(*s.reader);
            ASSERT_EQ(paths.count("/Docs/Sub/note.txt"), 1u);
            ASSERT_EQ(paths.count("/Docs/old.txt"), 1u);
            EXPECT_TRUE(s.reader->info(paths.at("/Docs/old.txt")).deleted);
            std::vector<std::uint8_t> data;
            // The 1 << 30 byte cap is far above the 300000-byte file. gen rebuilds the expected
            // bytes from the same kind, size and seed.
            ASSERT_TRUE(s.reader->readFileData(paths.at("/Docs/big.bin"), data, 1u << 30));
            EXPECT_TRUE(std::string(data.begin(), data.end()) == gen("rand", 300000, "22"));
            ASSERT_TRUE(s.reader->readFileData(paths.at("/Docs/old.txt"), data, 1u << 30));
            // The deleted file's data must still be readable and match its generated content.
            EXPECT_TRUE(std::string(data.begin(), data.end()) == gen("text", 5000, "23"));
        }
    }
}
