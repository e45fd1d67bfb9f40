// The exFAT reader on an image made by mkfs.exfat and filled through exfat-fuse: the tree
// against The Sleuth Kit's fls, byte-exact data (chained, contiguous, fragmented, deleted),
// attributes as bits, times with their UTC offset, and the free clusters of the bitmap.
#include <set>
#include <sstream>

#include "exfat_test_util.h"

using namespace mudlark;
using namespace mudlark::test;

namespace {

class ExFatReader : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        image_ = exfatImage();
        if (!image_.empty()) volume_ = new ExFatVolume(scanExFatFile(image_));
    }
    static void TearDownTestSuite() {
        delete volume_;
        volume_ = nullptr;
    }
    void SetUp() override {
        if (image_.empty()) GTEST_SKIP() << "mkfs.exfat / exfat-fuse / losetup missing";
        ASSERT_TRUE(volume_->ok) << volume_->fs->failureText();
    }
    static inline std::string image_;
    static inline ExFatVolume* volume_ = nullptr;
    ExFatVolume& v() { return *volume_; }
};

TEST_F(ExFatReader, TreeMatchesFls) {
    if (!haveTool("fls")) GTEST_SKIP() << "fls missing";
    std::string out;
    ASSERT_EQ(runCommand("TZ=UTC fls -r -p '" + image_ + "'", &out), 0);
    // fls lines: "r/r * 35879:\tdeleted.txt"; its metadata entries are not files.
    std::set<std::string> theirs, ours;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        const auto tab = line.find('\t');
        if (tab == std::string::npos || line[0] == 'v' || line[0] == 'V') continue;
        const std::string path = line.substr(tab + 1);
        if (path.rfind("$ALLOC_BITMAP", 0) == 0 || path.rfind("$UPCASE_TABLE", 0) == 0 ||
            path.find("(Volume Label Entry)") != std::string::npos)
            continue;
        const bool deleted = line.find(" * ") != std::string::npos;
        theirs.insert(std::string(line[0] == 'd' ? "d " : "f ") + (deleted ? "* " : "") + "/" +
                      path);
    }
    for (const auto& [path, node] : v().paths) {
        const NodeInfo i = v().fs->info(node);
        ours.insert(std::string(i.isFolder() ? "d " : "f ") + (i.deleted ? "* " : "") + path);
    }
    EXPECT_EQ(ours, theirs);
    // The root's later clusters were read: the root holds more than one cluster of sets.
    EXPECT_NE(v().at("/late.txt"), kNoNode);
    EXPECT_NE(v().at("/root file 60.txt"), kNoNode);
}

TEST_F(ExFatReader, SavesEveryKindOfDataByteExact) {
    struct Case {
        const char* path;
        std::uint64_t size;
        const char* seed;
        const char* kind;
    };
    const Case cases[] = {
        {"/big.txt", 300000, "big", "contiguous (no FAT chain)"},
        {"/frag.txt", 5000, "frag", "fragmented chain"},
        {"/Docs/A long file name with spaces.txt", 1000, "docs", "in a folder"},
        {"/late.txt", 777, "late", "in the root's second cluster"},
        {"/deleted.txt", 20000, "deleted", "deleted"},
        {"/Gone/inside.txt", 6000, "inside", "in a deleted folder"},
    };
    for (const Case& c : cases) {
        SaveResult r;
        const std::string got = v().bytes(c.path, &r);
        EXPECT_EQ(r.status, SaveResult::Status::Ok) << c.kind << ": " << r.reason;
        EXPECT_EQ(r.bytesWritten, c.size) << c.kind;
        EXPECT_TRUE(got == genText(c.size, c.seed)) << c.kind << " " << c.path;
    }
    // The cases are what they claim to be.
    EXPECT_TRUE(v().record("/big.txt").noFatChain());
    const ExFatEntry& frag = v().record("/frag.txt");
    EXPECT_FALSE(frag.noFatChain());
    EXPECT_TRUE(v().record("/deleted.txt").isDeleted());
    EXPECT_TRUE(v().fs->info(v().at("/Gone/inside.txt")).deleted);
    EXPECT_EQ(v().bytes("/Sys/inside.txt"), "system folder\n");
}

TEST_F(ExFatReader, AttributesAreBits) {
    // attr21.txt: read-only + archive; Sys: directory + hidden + system (0x16).
    const NodeId file = v().at("/attr21.txt"), sys = v().at("/Sys");
    ASSERT_NE(file, kNoNode);
    ASSERT_NE(sys, kNoNode);
    EXPECT_EQ(v().fs->info(file).kind, NodeKind::File);
    EXPECT_EQ(v().fs->attributeText(file), "-R-A");
    EXPECT_EQ(v().fs->info(sys).kind, NodeKind::Folder);
    EXPECT_EQ(v().fs->attributeText(sys), "-H-S");
    EXPECT_NE(v().at("/Sys/inside.txt"), kNoNode);
}

TEST_F(ExFatReader, TimesCarryTheirUtcOffset) {
    // exfat-fuse wrote local times of UTC+05:30 with the offset byte, and whole seconds in the
    // 10 ms field: hello.txt was stamped 10:00:01 UTC, deep.txt 23:59:58 UTC.
    const FileTimes hello = v().fs->fileTimes(v().at("/hello.txt"));
    ASSERT_TRUE(hello.modified.has_value());
    EXPECT_EQ(isoUtc(*hello.modified), "2024-05-01T10:00:01Z");
    const FileTimes deep = v().fs->fileTimes(v().at("/Docs/Sub/deep.txt"));
    ASSERT_TRUE(deep.modified.has_value());
    EXPECT_EQ(isoUtc(*deep.modified), "2023-12-31T23:59:58Z");
    EXPECT_EQ(isoUtc(*v().fs->fileTimes(v().at("/deleted.txt")).modified), "2019-09-09T09:09:08Z");
}

TEST_F(ExFatReader, FreeRangesAreTheBitmapsFreeClusters) {
    std::vector<ByteRange> ranges;
    ASSERT_TRUE(v().fs->freeRanges(ranges));
    ASSERT_FALSE(ranges.empty());
    const ExFatGeometry& g = v().fs->geometry();
    auto isFree = [&](std::uint64_t pos) {
        for (const ByteRange& r : ranges)
            if (pos >= r.offset && pos - r.offset < r.length) return true;
        return false;
    };
    // Live files' clusters are in use; a deleted file's clusters are free again.
    EXPECT_FALSE(isFree(g.clusterPosition(v().record("/big.txt").firstCluster)));
    EXPECT_FALSE(isFree(g.clusterPosition(v().record("/late.txt").firstCluster)));
    EXPECT_TRUE(isFree(g.clusterPosition(v().record("/deleted.txt").firstCluster)));
    for (std::size_t i = 1; i < ranges.size(); ++i)
        EXPECT_GT(ranges[i].offset, ranges[i - 1].offset + ranges[i - 1].length - 1);
    EXPECT_LE(ranges.back().offset + ranges.back().length,
              g.heapStart + std::uint64_t(g.clusterCount) * g.bytesPerCluster());
}

}  // namespace

namespace {

// Counts what it is given and keeps the first and the last bytes.
class EdgeSink : public ByteSink {
  public:
    bool write(const std::uint8_t* p, std::size_t n) override {
        take(std::string(reinterpret_cast<const char*>(p), n));
        return true;
    }
    bool zeros(std::uint64_t n) override {
        take(std::string(std::size_t(std::min<std::uint64_t>(n, 8192)), '\0'));
        total += n - std::min<std::uint64_t>(n, 8192);
        return true;
    }
    std::string head, tail;

  private:
    void take(const std::string& s) {
        if (head.size() < 4096) head += s.substr(0, 4096 - head.size());
        if (s.size() >= 8192) {
            tail = s.substr(s.size() - 8192);
        } else {
            tail += s;
            if (tail.size() > 8192) tail.erase(0, tail.size() - 8192);
        }
        total += s.size();
    }
};

TEST(ExFatHuge, FileOfMoreThanFourGiBIsReadWhole) {
    if (!haveTool("mkfs.exfat") || !haveTool("mount.exfat-fuse") || !haveTool("losetup"))
        GTEST_SKIP() << "mkfs.exfat / exfat-fuse / losetup missing";
    ExFatVolume v = scanExFatFile(fixtureImage("exfat_huge.sh", "exfat_huge.img"));
    ASSERT_TRUE(v.ok) << v.fs->failureText();
    const NodeId huge = v.at("/huge.bin");
    ASSERT_NE(huge, kNoNode);
    const std::uint64_t size = (std::uint64_t(4) << 30) + 8192;
    EXPECT_EQ(v.fs->info(huge).size, size);
    EXPECT_EQ(v.fs->formatEntrySize(huge), "4.00 GB");
    EdgeSink sink;
    const SaveResult r = v.fs->readFile(huge, sink);
    EXPECT_EQ(r.status, SaveResult::Status::Ok) << r.reason;
    EXPECT_EQ(r.bytesWritten, size);
    EXPECT_EQ(sink.total, size);
    EXPECT_EQ(sink.head, std::string(4096, 'h'));
    std::string marker;
    for (int i = 0; i < 256; ++i) marker += "tail marker 4 GiB" + std::string(15, '.');
    EXPECT_TRUE(sink.tail == marker);
}

}  // namespace
