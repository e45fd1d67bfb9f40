// The HFS+ reader on volumes the kernel's hfsplus driver wrote (tests/fixtures/hfsplus): the
// listing against The Sleuth Kit's, saved bytes against the files the builder put in, names in
// NFC, times, deleted entries, deep mode, HFSX, and damaged volumes as byte edits of the images.
#include <algorithm>
#include <cstring>
#include <set>
#include <sstream>

#include "fs/common/text.h"
#include "fs/hfsplus/hfsplus_names.h"
#include "hfsplus_test_util.h"

using namespace mudlark;
using namespace mudlark::test;
using namespace mudlark::hfsplus;

namespace {

// Paths of the live (not deleted) entries of a scan.
std::set<std::string> livePaths(const ScannedHfs& v) {
    std::set<std::string> out;
    for (const auto& [p, n] : v.paths)
        if (!v.hfs->info(n).deleted) out.insert(p);
    return out;
}

// `fls -r -p` of an image: every path but the volume's special files, in NFC.
std::set<std::string> flsPaths(const std::vector<std::uint8_t>& image) {
    TempDir dir;
    const std::string path = dir.path() + "/img";
    {
        std::ofstream f(path, std::ios::binary);
        f.write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
    }
    std::string out;
    EXPECT_EQ(runCommand("TZ=UTC fls -r -p '" + path + "'", &out), 0);
    std::set<std::string> paths;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        const auto tab = line.find('\t');
        if (tab == std::string::npos) continue;
        std::string name = line.substr(tab + 1);
        if (name.empty() || name[0] == '$') continue;  // $CatalogFile and the other special files
        // fls prints the names as stored (decomposed); compare in the composed form.
        const std::u16string u = utf8ToUtf16(name);
        std::vector<std::uint8_t> be;
        for (char16_t c : u) {
            be.push_back(std::uint8_t(c >> 8));
            be.push_back(std::uint8_t(c));
        }
        paths.insert("/" + nameToUtf8(be.data(), u.size()));
    }
    return paths;
}

struct Geometry {
    VolumeHeader vh;
    BTreeHeader catalog;
    std::uint64_t catalogStart = 0;  // byte offset of the catalog file (one extent in the images)
};

Geometry geometry(const std::vector<std::uint8_t>& img) {
    Geometry g;
    auto vh = decodeVolumeHeader(Bytes(img.data() + 1024, 512));
    EXPECT_TRUE(vh);
    if (!vh) return g;
    g.vh = *vh;
    g.catalogStart = std::uint64_t(vh->catalogFile.extents[0].startBlock) * vh->blockSize;
    auto h = decodeBTreeHeader(Bytes(img.data() + g.catalogStart, 512));
    EXPECT_TRUE(h);
    if (h) g.catalog = *h;
    return g;
}

// Byte offset in the image of the live record of `path` (its key's first byte).
std::size_t recordAt(const ScannedHfs& v, const std::string& path) {
    const NodeId n = v.at(path);
    EXPECT_NE(n, kNoNode) << path;
    if (n == kNoNode) return 0;
    const CatalogEntry& e = v.hfs->allEntries()[std::size_t(n)];
    return std::size_t(e.nodeOffset + e.recordOffset);
}

class HfsPlusReader : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!haveTool("xz")) GTEST_SKIP() << "xz missing";
    }
};

TEST_F(HfsPlusReader, StandardScanListsWhatTheSleuthKitLists) {
    if (!haveTool("fls")) GTEST_SKIP() << "fls missing";
    for (const char* name : {"plain.img", "journaled.img", "hfsx.img"}) {
        auto img = hfsImage(name);
        auto v = scanHfs(img);
        ASSERT_TRUE(v.ok) << name;
        EXPECT_EQ(livePaths(v), flsPaths(img)) << name;
    }
}

TEST_F(HfsPlusReader, NamesAreComposedAndFilesReadByteExact) {
    for (const char* name : {"plain.img", "journaled.img"}) {
        auto v = scanHfs(hfsImage(name));
        ASSERT_TRUE(v.ok);
        // Stored decomposed by the driver, or precomposed through a nodecompose mount: one form.
        for (const char* p :
             {"/Docs/Caf\u00e9/d\u00e9compos\u00e9.txt", "/Docs/Caf\u00e9/pr\u00e9compos\u00e9.txt",
              "/pr\u00e9compos\u00e9 sur disque.txt"})
            EXPECT_NE(v.at(p), kNoNode) << name << " " << p;
        struct Case {
            const char* path;
            const char* reference;
        } cases[] = {
            {"/hello.txt", "hello.txt"},
            {"/Docs/small.bin", "small.bin"},
            {"/Docs/Reports/2023/Q4/Final/deep.txt", "deep.txt"},
            {"/Docs/withfork.txt", "rsrc-data.txt"},
            {"/frag/frag.bin", "frag.bin"},  // 13 extents: five of them in the overflow file
        };
        for (const auto& c : cases) {
            SaveResult r;
            EXPECT_EQ(v.data(c.path, &r), referenceFile(c.reference)) << name << " " << c.path;
            EXPECT_EQ(r.status, SaveResult::Status::Ok) << c.path << " " << r.reason;
        }
    }
}

TEST_F(HfsPlusReader, TimesAreUtcAndTheLastWriteIsTheContentDate) {
    auto v = scanHfs(hfsImage("plain.img"));
    ASSERT_TRUE(v.ok);
    const FileTimes t = v.hfs->fileTimes(v.at("/hello.txt"));
    ASSERT_TRUE(t.modified && t.accessed && t.created);
    EXPECT_EQ(t.modified->sec, 1700000000);  // contentModDate, as the builder set it
    EXPECT_EQ(t.accessed->sec, 1600000000);
    setenv("TZ", "UTC", 1);
    tzset();
    EXPECT_EQ(v.hfs->formatEntryTimes(v.at("/hello.txt")).modified, "11/14/2023  10:13 PM");
}

TEST_F(HfsPlusReader, DeletedFilesAndFoldersComeFromNodeFreeSpace) {
    for (ScanMode mode : {ScanMode::Standard, ScanMode::Deep}) {
        auto v = scanHfs(hfsImage("plain.img"), mode);
        ASSERT_TRUE(v.ok);
        for (const char* p :
             {"/Trash/gone.txt", "/Trash/OldFolder", "/Trash/OldFolder/gone-in-folder.txt"}) {
            ASSERT_NE(v.at(p), kNoNode) << p;
            EXPECT_TRUE(v.hfs->info(v.at(p)).deleted) << p;
        }
        EXPECT_FALSE(v.hfs->info(v.at("/Trash")).deleted);
        EXPECT_FALSE(v.hfs->info(v.at("/frag/frag.bin")).deleted);
        // A stale copy never replaces a live record: the live listing is the standard one.
        EXPECT_EQ(v.hfs->orphanNode(), kNoNode);
    }
}

TEST_F(HfsPlusReader, CaseSensitiveVolumeKeepsNamesThatDifferInCase) {
    auto v = scanHfs(hfsImage("hfsx.img"));
    ASSERT_TRUE(v.ok);
    EXPECT_TRUE(v.hfs->header.caseSensitive());
    for (const char* p : {"/Readme.txt", "/README.txt", "/Sub", "/sub", "/sub/inner.txt"})
        EXPECT_NE(v.at(p), kNoNode) << p;
    EXPECT_EQ(v.data("/Readme.txt"), referenceFile("hello.txt"));
    EXPECT_EQ(v.data("/README.txt"), referenceFile("small.bin"));
}

TEST_F(HfsPlusReader, VolumeInsideAnHfsWrapperIsFoundThroughTheEmbeddedVolumeFields) {
    auto plain = hfsImage("plain.img");
    // A wrapper whose allocation blocks start at sector 8 and whose embedded volume starts at
    // its allocation block 1 (4096-byte blocks): the HFS+ volume begins at byte 8192.
    std::vector<std::uint8_t> img(8192, 0);
    img[1024] = 'B';
    img[1025] = 'D';
    put32be(img, 1024 + 0x14, 4096);
    put16be(img, 1024 + 0x1C, 8);
    img[1024 + 0x7C] = 'H';
    img[1024 + 0x7D] = '+';
    put16be(img, 1024 + 0x7E, 1);
    put16be(img, 1024 + 0x80, std::uint16_t(plain.size() / 4096));
    img.insert(img.end(), plain.begin(), plain.end());
    auto v = scanHfs(img);
    ASSERT_TRUE(v.ok);
    EXPECT_EQ(v.hfs->volumeOffset, 8192u);
    EXPECT_EQ(v.data("/frag/frag.bin"), referenceFile("frag.bin"));
}

TEST_F(HfsPlusReader, FreeRangesAreTheAllocationFilesClearBits) {
    auto img = hfsImage("plain.img");
    auto v = scanHfs(img);
    ASSERT_TRUE(v.ok);
    std::vector<ByteRange> free;
    ASSERT_TRUE(v.hfs->freeRanges(free));
    std::uint64_t total = 0, end = 0;
    for (const auto& r : free) {
        EXPECT_GE(r.offset, end);  // ascending, not touching
        total += r.length;
        end = r.offset + r.length;
    }
    EXPECT_EQ(total, std::uint64_t(v.hfs->header.freeBlocks) * v.hfs->blockSize);
    // No free range holds a block of frag.bin (every line of it names the file).
    for (const auto& r : free)
        for (std::uint64_t o = r.offset; o < r.offset + r.length; o += 4096)
            EXPECT_NE(std::memcmp(img.data() + o + 13, "frag.bin", 8), 0) << "free range at " << o;
}

// ---------------------------------------------------------------- damaged volumes

TEST_F(HfsPlusReader, BlockSizeOutsideItsRangeIsRefused) {
    for (std::uint32_t bs : {0u, 1u << 30}) {
        auto img = hfsImage("plain.img");
        put32be(img, 1024 + 40, bs);
        for (ScanMode mode : {ScanMode::Standard, ScanMode::Deep}) {
            auto v = scanHfs(img, mode);
            EXPECT_FALSE(v.ok) << bs;
            EXPECT_EQ(v.hfs->failureText(), "BlockSize not valid .Aborting..") << bs;
        }
    }
}

TEST_F(HfsPlusReader, RecordOffsetsOutsideANodeLoseOnlyThatNodesTail) {
    auto img = hfsImage("plain.img");
    auto clean = scanHfs(img);
    ASSERT_TRUE(clean.ok);
    const Geometry g = geometry(img);
    const std::size_t ns = g.catalog.nodeSize;
    // Point every record offset of every leaf node past the node.
    for (std::uint32_t n = 1; n < g.catalog.totalNodes; ++n) {
        std::uint8_t* node = img.data() + g.catalogStart + std::size_t(n) * ns;
        if (std::int8_t(node[8]) != -1) continue;
        const std::uint16_t count = be16(node + 10);
        for (std::uint16_t i = 1; i <= count; ++i)
            put16be(img, g.catalogStart + std::size_t(n) * ns + ns - 2 - 2 * i, 0xFFF0);
    }
    for (ScanMode mode : {ScanMode::Standard, ScanMode::Deep}) {
        auto v = scanHfs(img, mode);
        ASSERT_TRUE(v.ok);
        // Record 0 of each node is still sound; nothing past it is read.
        EXPECT_LT(v.paths.size(), clean.paths.size());
    }
}

TEST_F(HfsPlusReader, CycleInTheLeafChainEndsTheWalk) {
    auto img = hfsImage("plain.img");
    const Geometry g = geometry(img);
    const std::size_t ns = g.catalog.nodeSize;
    // The last leaf node links back to the first, and the first to itself through bLink.
    put32be(img, g.catalogStart + std::size_t(g.catalog.lastLeafNode) * ns,
            g.catalog.firstLeafNode);
    auto v = scanHfs(img);
    ASSERT_TRUE(v.ok);
    EXPECT_EQ(livePaths(v), livePaths(scanHfs(hfsImage("plain.img"))));
}

TEST_F(HfsPlusReader, FragmentedCatalogIsReadThroughItsExtents) {
    auto img = hfsImage("plain.img");
    auto clean = scanHfs(img);
    const Geometry g = geometry(img);
    const std::uint32_t bs = g.vh.blockSize;
    const Extent first = g.vh.catalogFile.extents[0];
    ASSERT_GE(first.blockCount, 2u);
    // Move the second half of the catalog to the end of the volume, leaving zeros behind, and
    // describe it as a second extent.
    const std::uint32_t half = first.blockCount / 2;
    const std::uint32_t moved = first.blockCount - half;
    const std::uint32_t dest = g.vh.totalBlocks - moved - 1;
    std::memcpy(img.data() + std::size_t(dest) * bs,
                img.data() + std::size_t(first.startBlock + half) * bs, std::size_t(moved) * bs);
    std::memset(img.data() + std::size_t(first.startBlock + half) * bs, 0, std::size_t(moved) * bs);
    put32be(img, 1024 + 272 + 16 + 4, half);
    put32be(img, 1024 + 272 + 16 + 8, dest);
    put32be(img, 1024 + 272 + 16 + 12, moved);
    auto v = scanHfs(img);
    ASSERT_TRUE(v.ok);
    EXPECT_EQ(livePaths(v), livePaths(clean));
}

TEST_F(HfsPlusReader, ResourceForkOverflowRecordNeverServesTheDataFork) {
    auto img = hfsImage("plain.img");
    auto v = scanHfs(img);
    const CatalogEntry& frag = v.hfs->allEntries()[std::size_t(v.at("/frag/frag.bin"))];
    // The extents-overflow file's leaf record of frag.bin: key length 10, data fork, file ID.
    const auto vh = geometry(img).vh;
    const std::size_t start = std::size_t(vh.extentsFile.extents[0].startBlock) * vh.blockSize;
    const std::size_t end =
        start + std::size_t(vh.extentsFile.extents[0].blockCount) * vh.blockSize;
    std::size_t at = 0;
    for (std::size_t o = start; o + 12 <= end && !at; o += 2)
        if (be16(&img[o]) == 10 && img[o + 2] == 0 && be32(&img[o + 4]) == frag.catalogId) at = o;
    ASSERT_NE(at, 0u);
    img[at + 2] = 0xFF;  // now the same (file ID, start block) for the resource fork
    auto d = scanHfs(img);
    SaveResult r;
    const std::string got = d.data("/frag/frag.bin", &r);
    const std::string want = referenceFile("frag.bin");
    EXPECT_EQ(r.status, SaveResult::Status::Damaged);
    const std::size_t inCatalog = 8 * 16 * 4096;  // the eight extents of the catalog record
    ASSERT_EQ(got.size(), want.size());
    EXPECT_EQ(got.substr(0, inCatalog), want.substr(0, inCatalog));
    EXPECT_EQ(got.substr(inCatalog), std::string(want.size() - inCatalog, '\0'));
}

TEST_F(HfsPlusReader, LostAndCyclicParentsGoBelowOrphanEntryOnce) {
    auto img = hfsImage("plain.img");
    auto clean = scanHfs(img);
    ASSERT_TRUE(clean.ok);
    // "Reports" lost (its record type made unknown); "Café" made the parent of "Docs", whose
    // child it is: a cycle that never reaches the root.
    const std::size_t reports = recordAt(clean, "/Docs/Reports");
    put16be(img, reports + 2 + be16(&img[reports]), 0x0009);
    const std::size_t docs = recordAt(clean, "/Docs");
    const std::uint32_t cafeId =
        clean.hfs->allEntries()[std::size_t(clean.at("/Docs/Caf\u00e9"))].catalogId;
    put32be(img, docs + 2, cafeId);
    for (ScanMode mode : {ScanMode::Standard, ScanMode::Deep}) {
        auto v = scanHfs(img, mode);
        ASSERT_TRUE(v.ok);
        ASSERT_NE(v.hfs->orphanNode(), kNoNode);
        EXPECT_NE(v.at("/ORPHAN_ENTRY/2023/Q4/Final/deep.txt"), kNoNode);
        // The cycle is cut once: Docs and Café each appear exactly once (index() checks).
        std::size_t docsSeen = 0;
        for (const auto& [p, n] : v.paths)
            if (p.size() >= 5 && p.compare(p.size() - 5, 5, "/Docs") == 0) ++docsSeen;
        EXPECT_EQ(docsSeen, 1u);
        EXPECT_EQ(v.at("/Docs"), kNoNode);
    }
}

TEST_F(HfsPlusReader, DeepModeRebuildsTheTreeWithoutTheCatalogHeader) {
    auto img = hfsImage("plain.img");
    auto clean = scanHfs(img);
    const Geometry g = geometry(img);
    std::memset(img.data() + g.catalogStart, 0, g.catalog.nodeSize);
    EXPECT_FALSE(scanHfs(img, ScanMode::Standard).ok);
    auto v = scanHfs(img, ScanMode::Deep);
    ASSERT_TRUE(v.ok);
    std::set<std::string> all;
    for (const auto& [p, n] : v.paths) all.insert(p);
    for (const auto& p : livePaths(clean)) EXPECT_TRUE(all.count(p)) << p;
    EXPECT_EQ(v.data("/frag/frag.bin"), referenceFile("frag.bin"));
}

}  // namespace

namespace {

class LastStatus : public ScanObserver {
  public:
    void setStatus(const std::string& text) override { last = text; }
    std::string last;
};

TEST_F(HfsPlusReader, StopKeepsWhatWasGatheredAndTheScanEndsWithWorkDone) {
    for (ScanMode mode : {ScanMode::Standard, ScanMode::Deep}) {
        MemReadSeek source(hfsImage("plain.img"));
        HFSP hfs;
        VolumeEntry vol;
        hfs.attach(VolumeView(&source, 0), vol);
        ScanControl control;
        control.requestStop();
        LastStatus status;
        ScanOptions options;
        options.mode = mode;
        EXPECT_TRUE(hfs.scan(options, status, control));
        EXPECT_EQ(status.last, "Work Done.");
        std::vector<NodeId> kids;
        hfs.children(hfs.rootNode(), kids);  // the root stands, with nothing below it
        EXPECT_TRUE(kids.empty());
    }
}

}  // namespace
