// Damaged FAT volumes, made by byte edits of the images mkfs.fat and mtools made: cycles,
// clusters outside the volume, every end-of-chain value, a zeroed boot sector and FAT, and a
// drive formatted again over its files.
#include <cstring>

#include "base/bytes.h"
#include "fat_test_util.h"
#include "fs/candidate_search.h"
#include "fs/fat/fat_boot.h"
#include "results/save_walk.h"
#include "support/bytes.h"

using namespace mudlark;
using namespace mudlark::test;

namespace {

// The status texts a search sends, in order.
struct StatusLog : ScanObserver {
    std::vector<std::string> texts;
    void setStatus(const std::string& text) override { texts.push_back(text); }
};

struct Image {
    std::vector<std::uint8_t> bytes;
    FatGeometry geo;

    static Image load(const std::string& path) {
        Image im;
        im.bytes = readWholeFile(path);
        auto g = fatGeometry(Bytes(im.bytes.data(), 512));
        EXPECT_TRUE(g.has_value());
        if (g) im.geo = *g;
        return im;
    }
    void setFat32(std::uint32_t cluster, std::uint32_t value) {
        put32le(bytes, geo.fatStart + 4 * std::uint64_t(cluster), value);
    }
    // Position of the first slot whose 11 name bytes and attribute byte are these.
    std::size_t findSlot(const char* name11, std::uint8_t attr) const {
        for (std::size_t o = geo.rootStart; o + 32 <= bytes.size(); o += 32)
            if (std::memcmp(&bytes[o], name11, 11) == 0 && bytes[o + 11] == attr) return o;
        ADD_FAILURE() << "slot " << name11 << " not found";
        return 0;
    }
    void setSlotCluster(std::size_t slot, std::uint32_t c) {
        bytes[slot + 20] = std::uint8_t(c >> 16);
        bytes[slot + 21] = std::uint8_t(c >> 24);
        bytes[slot + 26] = std::uint8_t(c);
        bytes[slot + 27] = std::uint8_t(c >> 8);
    }
};

class FatDamage : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!haveTool("mkfs.fat") || !haveTool("mcopy"))
            GTEST_SKIP() << "mkfs.fat / mtools missing";
    }
};

std::string saved(FatReaderBase& fat, NodeId n, const TempDir& dir, SaveResult* result) {
    std::string dest = dir.path() + "/out" + std::to_string(n);
    *result = saveNodeToFile(fat, n, dest);
    auto b = readWholeFile(dest);
    return std::string(b.begin(), b.end());
}

// `text` for sh, in single quotes.
std::string singleQuoted(const std::string& text) {
    std::string q = "'";
    for (char c : text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

}  // namespace

TEST_F(FatDamage, FolderPointingBackToItsAncestorEndsTheWalk) {
    Image im = Image::load(fixtureImage("fat32_image.sh", "fat32.img"));
    // Docs/Sub gets the first cluster of Docs itself.
    const std::size_t docs = im.findSlot("DOCS       ", 0x10);
    const std::size_t sub = im.findSlot("SUB        ", 0x10);
    const std::uint32_t docsCluster =
        (le16(&im.bytes[docs + 20]) << 16) | le16(&im.bytes[docs + 26]);
    im.setSlotCluster(sub, docsCluster);
    auto v = scanFat(memImage(im.bytes), true);
    ASSERT_TRUE(v.ok);
    EXPECT_NE(v.at("/Docs/Sub"), kNoNode);
    EXPECT_EQ(v.at("/Docs/Sub/Sub"), kNoNode);
    EXPECT_NE(v.at("/Docs/A long file name with spaces.txt"), kNoNode);
    EXPECT_NE(v.at("/Many/many file number 130.txt"), kNoNode);
}

TEST_F(FatDamage, ChainsEndAtCyclesAndClustersOutsideTheVolume) {
    Image im = Image::load(fixtureImage("fat32_image.sh", "fat32.img"));
    auto clean = scanFat(memImage(im.bytes), true);
    ASSERT_TRUE(clean.ok);
    const auto& recs = clean.fat->records();
    const std::uint32_t big = recs[std::size_t(clean.at("/big.txt"))].firstCluster();
    const std::uint32_t frag = recs[std::size_t(clean.at("/frag.txt"))].firstCluster();
    const std::uint32_t hello = recs[std::size_t(clean.at("/hello.txt"))].firstCluster();
    const std::uint32_t many = recs[std::size_t(clean.at("/Many"))].firstCluster();
    const std::uint64_t cb = im.geo.bytesPerCluster();

    im.setFat32(big + 2, big);          // big.txt: 3 clusters, then back to the first
    im.setFat32(frag + 1, 0x0FFFFFF0);  // frag.txt: a cluster number beyond the volume
    im.setFat32(hello, 0x0FFFFFF8);     // an end-of-chain value other than 0x0FFFFFFF
    // The folder of 130 entries: its chain comes back to its second cluster at the end.
    std::uint32_t c = many, last = many;
    while (c >= 2 && c < 0x0FFFFFF8) {
        last = c;
        c = le32(&im.bytes[im.geo.fatStart + 4 * std::uint64_t(c)]) & 0x0FFFFFFF;
    }
    const std::uint32_t manySecond = le32(&im.bytes[im.geo.fatStart + 4 * std::uint64_t(many)]);
    im.setFat32(last, manySecond);

    auto v = scanFat(memImage(im.bytes), true);
    ASSERT_TRUE(v.ok);
    for (int i = 1; i <= 130; ++i)
        EXPECT_NE(v.at("/Many/many file number " + std::to_string(i) + ".txt"), kNoNode) << i;
    TempDir out;
    SaveResult r;
    EXPECT_EQ(saved(*v.fat, v.at("/hello.txt"), out, &r), "Hello, FAT!\n");
    EXPECT_EQ(r.status, SaveResult::Status::Ok);
    EXPECT_EQ(saved(*v.fat, v.at("/big.txt"), out, &r), lines(1, 30000).substr(0, 3 * cb));
    EXPECT_EQ(r.status, SaveResult::Status::Damaged);
    EXPECT_EQ(r.reason, "its cluster chain loops");
    EXPECT_EQ(saved(*v.fat, v.at("/frag.txt"), out, &r), lines(1, 2000).substr(0, 2 * cb));
    EXPECT_EQ(r.status, SaveResult::Status::Damaged);
    EXPECT_EQ(r.reason, "its cluster chain leaves the volume");
}

TEST_F(FatDamage, BootSectorOfAnyOemNameIsRead) {
    Image im = Image::load(fixtureImage("fat32_image.sh", "fat32.img"));
    for (const char* oem : {"MSWIN4.1", "mkfs.fat", "BSD  4.4", "CANON   "}) {
        std::memcpy(&im.bytes[3], oem, 8);
        auto v = scanFat(memImage(im.bytes), true);
        EXPECT_TRUE(v.ok) << oem;
        EXPECT_NE(v.at("/hello.txt"), kNoNode) << oem;
    }
    // Not a FAT boot sector at all: the reader says so.
    std::vector<std::uint8_t> junk(im.bytes.begin(), im.bytes.begin() + (1 << 20));
    std::memset(junk.data(), 0, 512);
    auto bad = scanFat(memImage(junk), true);
    EXPECT_FALSE(bad.ok);
    EXPECT_EQ(bad.fat->failureText(), "Selected Drive is not in Fat32 Format");
    auto wrongKind = scanFat(memImage(im.bytes), false);
    EXPECT_FALSE(wrongKind.ok);
    EXPECT_EQ(wrongKind.fat->failureText(), "Selected Drive is not in Fat16 Format");
}

TEST_F(FatDamage, FormattedDriveReadsNoChain) {
    Image im = Image::load(fixtureImage("fat32_image.sh", "fat32.img"));
    auto v = scanFat(memImage(im.bytes), true, ScanMode::Standard, -1, 0, true);
    ASSERT_TRUE(v.ok);
    // Only the first cluster of a folder is read; file data is taken as contiguous, which
    // is right for big.txt and wrong for the fragmented frag.txt.
    std::vector<NodeId> many;
    v.fat->children(v.at("/Many"), many);
    EXPECT_GT(many.size(), 0u);
    EXPECT_LT(many.size(), 130u);
    TempDir out;
    SaveResult r;
    EXPECT_EQ(saved(*v.fat, v.at("/big.txt"), out, &r), lines(1, 30000));
    // frag.txt comes as its size in bytes read straight on from its first cluster.
    const std::size_t slot = im.findSlot("FRAG    TXT", 0x20);
    const std::uint32_t first =
        (std::uint32_t(le16(&im.bytes[slot + 20])) << 16) | le16(&im.bytes[slot + 26]);
    const std::size_t size = le32(&im.bytes[slot + 28]);
    const std::size_t at = std::size_t(im.geo.dataStart) +
                           std::size_t(first - 2) * std::size_t(im.geo.bytesPerCluster());
    ASSERT_LE(at + size, im.bytes.size());
    const std::string contiguous(im.bytes.begin() + std::ptrdiff_t(at),
                                 im.bytes.begin() + std::ptrdiff_t(at + size));
    ASSERT_NE(contiguous, lines(1, 2000)) << "frag.txt must be fragmented for this test";
    EXPECT_EQ(saved(*v.fat, v.at("/frag.txt"), out, &r), contiguous);
}

// Boot sector, reserved sectors and both FATs zeroed; the advanced scan is given the FAT's
// sector and the cluster size. What the root reaches is found through the "." entries, what
// no folder reaches goes under "ORPHAN ENTRY".
TEST_F(FatDamage, AdvancedScanWithoutBootSectorAndFat) {
    for (bool fat32 : {true, false}) {
        Image im = Image::load(fat32 ? fixtureImage("fat32_image.sh", "fat32.img")
                                     : fixtureImage("fat16_image.sh", "fat16.img"));
        const FatGeometry g = im.geo;
        std::memset(im.bytes.data(), 0, std::size_t(g.rootStart));
        auto v = scanFat(memImage(im.bytes), fat32, ScanMode::Advanced,
                         std::int64_t(g.fatStart / 512), int(g.sectorsPerCluster));
        ASSERT_TRUE(v.ok) << v.fat->failureText();
        EXPECT_EQ(v.fat->dataStart(), g.dataStart) << fat32;
        EXPECT_NE(v.at("/ORPHAN ENTRY"), kNoNode);
        EXPECT_NE(v.at("/Docs/Sub/deep.txt"), kNoNode) << fat32;
        EXPECT_NE(v.at("/Grüße Ωmega.txt"), kNoNode) << fat32;
        TempDir out;
        SaveResult r;
        EXPECT_EQ(saved(*v.fat, v.at("/hello.txt"), out, &r), "Hello, FAT!\n") << fat32;
        EXPECT_EQ(saved(*v.fat, v.at("/big.txt"), out, &r), lines(1, 30000)) << fat32;
        // The later clusters of Many, whose slots mtools wrote with creation tenths 0.
        EXPECT_NE(v.at("/ORPHAN ENTRY/many file number 130.txt"), kNoNode) << fat32;
    }
}

// A folder no directory reaches any more (its slot in the root gone, its first cluster
// reused): its files' 8.3 slots, with every punctuation FAT allows in short names, are found
// by the advanced sweep as orphans and saved byte-exact; a deleted one shows '_' for its lost
// first character.
TEST_F(FatDamage, AdvancedScanFindsOrphanShortNamesWithPunctuation) {
    const char* names[] = {"D-DEBIAN.PPM", "A_B.TXT", "X!#$%&'.DAT", "()@^`{}~.BIN", "Q-Z_1.LOG"};
    for (bool fat32 : {true, false}) {
        TempDir dir;
        const std::string img = dir.path() + "/v.img";
        std::string cmd = "set -e; export MTOOLS_SKIP_CHECK=1; cd '" + dir.path() + "'; mkfs.fat " +
                          (fat32 ? "-F 32 -s 1 -C v.img 34000" : "-F 16 -C v.img 16384") +
                          " >/dev/null; mmd -i v.img ::/OLD";
        for (int i = 0; i < 5; ++i) {
            cmd += "; seq -f '" + std::to_string(i) + " line %g' 1 " +
                   std::to_string(100 + 150 * i) + " > f" + std::to_string(i) +
                   "; mcopy -i v.img f" + std::to_string(i) + " " +
                   singleQuoted(std::string("::/OLD/") + names[i]);
        }
        cmd += "; mdel -i v.img \"::/OLD/Q-Z_1.LOG\"";
        ASSERT_EQ(runCommand(cmd), 0) << cmd;
        Image im = Image::load(img);
        // OLD's slot in the root goes, and so do its "." and ".." slots (its cluster reused).
        const std::size_t old = im.findSlot("OLD        ", 0x10);
        const std::size_t dot = im.findSlot(".          ", 0x10);
        std::memset(&im.bytes[old], 0, 32);
        std::memset(&im.bytes[dot], 0xAB, 64);
        auto v = scanFat(memImage(im.bytes), fat32, ScanMode::Advanced);
        ASSERT_TRUE(v.ok) << v.fat->failureText();
        EXPECT_EQ(v.at("/OLD"), kNoNode);
        TempDir out;
        SaveResult r;
        for (int i = 0; i < 4; ++i) {
            const NodeId n = v.at(std::string("/ORPHAN ENTRY/") + names[i]);
            ASSERT_NE(n, kNoNode) << names[i] << " fat32=" << fat32;
            std::string want;
            for (int k = 1; k <= 100 + 150 * i; ++k)
                want += std::to_string(i) + " line " + std::to_string(k) + "\n";
            EXPECT_EQ(saved(*v.fat, n, out, &r), want) << names[i];
        }
        const NodeId gone = v.at("/ORPHAN ENTRY/_-Z_1.LOG");
        ASSERT_NE(gone, kNoNode) << fat32;
        EXPECT_TRUE(v.fat->info(gone).deleted);
    }
}

// Both boot sectors gone and the volume not cleanly unmounted (entry 1's clean bit clear in
// both FATs): the candidate search finds the FAT and its copy, and the advanced scan reads
// the volume from the first.
TEST_F(FatDamage, AdvancedScanFromTheFatCandidate) {
    for (bool fat32 : {true, false}) {
        Image im = Image::load(fat32 ? fixtureImage("fat32_image.sh", "fat32.img")
                                     : fixtureImage("fat16_image.sh", "fat16.img"));
        const FatGeometry g = im.geo;
        for (std::uint32_t k = 0; k < g.numberOfFats; ++k) {
            std::uint8_t* e1 = &im.bytes[g.fatStart + k * g.fatBytes + (fat32 ? 4 : 2)];
            if (fat32)
                e1[3] &= 0xF7;  // bit 27
            else
                e1[1] &= 0x7F;  // bit 15
        }
        std::memset(im.bytes.data(), 0, 512);
        if (fat32) std::memset(im.bytes.data() + 6 * 512, 0, 512);  // the backup boot sector
        auto src = memImage(im.bytes);
        VolumeView view(src.get(), 0);
        ScanControl control;
        StatusLog log;
        auto found =
            searchCandidates(view, candidateSearchFor(fat32 ? "FAT32" : "FAT16"), log, control);
        ASSERT_EQ(found.size(), 2u) << fat32;
        // The FAT32 search says where it is and counts what it finds; the FAT16 one is silent.
        char start[128];
        std::snprintf(start, sizeof start,
                      "Parsing Disk Currently at position 0.000000 of the disk of size %f",
                      double(im.bytes.size()));
        const std::vector<std::string> said =
            fat32 ? std::vector<std::string>{start, "found fat entry  1 ", "found fat entry  2 "}
                  : std::vector<std::string>{};
        ASSERT_GE(log.texts.size(), said.size());
        EXPECT_EQ(std::vector<std::string>(log.texts.begin(), log.texts.begin() + said.size()),
                  said);
        if (!fat32) {
            EXPECT_TRUE(log.texts.empty());
        }
        EXPECT_EQ(found[0].kind, fat32 ? CandidateKind::Fat32 : CandidateKind::Fat16);
        EXPECT_EQ(found[0].label, fat32 ? "FAT32_ENTRY:0" : "FAT_ENTRY:0");
        EXPECT_EQ(found[0].sector, g.fatStart / 512);
        EXPECT_EQ(found[1].sector, (g.fatStart + g.fatBytes) / 512);
        const auto& spc = found[0].sectorsPerCluster;
        ASSERT_NE(std::find(spc.begin(), spc.end(), int(g.sectorsPerCluster)), spc.end());
        auto v = scanFat(std::move(src), fat32, ScanMode::Advanced, std::int64_t(found[0].sector),
                         int(g.sectorsPerCluster));
        ASSERT_TRUE(v.ok) << v.fat->failureText();
        TempDir out;
        SaveResult r;
        EXPECT_EQ(saved(*v.fat, v.at("/hello.txt"), out, &r), "Hello, FAT!\n") << fat32;
        EXPECT_EQ(saved(*v.fat, v.at("/big.txt"), out, &r), lines(1, 30000)) << fat32;
        EXPECT_NE(v.at("/Docs/Sub/deep.txt"), kNoNode) << fat32;
    }
}

// The table signatures: dirty and error flags and FAT32's reserved bits are masked, every
// media byte is taken, erased (all 0xFF) sectors are not tables.
TEST(FatCandidates, TableSignatures) {
    struct Case {
        std::vector<std::uint8_t> start;
        bool fat16, fat32;
    };
    auto bytes = [](std::initializer_list<int> v) {
        std::vector<std::uint8_t> b(16, 0);
        std::size_t i = 0;
        for (int x : v) b[i++] = std::uint8_t(x);
        return b;
    };
    const Case cases[] = {
        {bytes({0xF8, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0x0F}), false, true},
        {bytes({0xF8, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0x07}), false, true},  // dirty
        {bytes({0xF0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xF3}), true, true},   // reserved bits
        {bytes({0xF8, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), true, true},   // exFAT's too
        {bytes({0xF8, 0xFF, 0xFF, 0x7F}), true, false},                          // FAT16 dirty
        {bytes({0xFA, 0xFF, 0xFF, 0xBF}), true, false},                          // hard error
        {bytes({0xF7, 0xFF, 0xFF, 0xFF}), false, false},                         // not a media byte
        {std::vector<std::uint8_t>(16, 0xFF), false, false},
        // the middle of a table: end-of-chain marks, whose first byte looks like media 0xFF
        {bytes({0xFF, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF,
                0xFF, 0x0F}),
         false, false},
        {bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xF8, 0xFF, 0xFF, 0xFF}), false, false},
        {bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x03, 0x00, 0xFF, 0xFF}), true, false},  // media 0xFF
        {bytes({0xF8, 0xFF, 0xFF, 0x3F}), true, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isFat16TableStart(c.start.data()), c.fat16) << int(c.start[3]);
        EXPECT_EQ(isFat32TableStart(c.start.data()), c.fat32) << int(c.start[7]);
    }
}

// The exFAT heap with both boot regions zeroed: found from the root folder's bitmap and
// up-case entries and the up-case table they point at, with its cluster size; with the backup
// boot region intact, from there.
TEST(HeapCandidates, FoundWithoutTheBootRegions) {
    if (!haveTool("mkfs.exfat")) GTEST_SKIP() << "mkfs.exfat missing";
    std::vector<std::uint8_t> bytes =
        readWholeFile(fixtureImage("exfat_blank.sh", "exfat_blank.img"));
    ASSERT_EQ(bytes.size(), 32u << 20);
    const std::uint64_t heap = le32(&bytes[88]);
    const int shift = bytes[109];
    const std::uint64_t fat = le32(&bytes[80]);
    for (bool backup : {true, false}) {
        std::memset(bytes.data(), 0, 12 * 512);  // the main boot region
        if (!backup) std::memset(bytes.data() + 12 * 512, 0, 12 * 512);
        auto src = memImage(bytes);
        VolumeView view(src.get(), 0);
        ScanControl control;
        auto found = searchCandidates(view, candidateSearchFor("exFAT"), nullObserver(), control);
        std::vector<Candidate> heaps, fats;
        for (const Candidate& c : found)
            (c.kind == CandidateKind::Heap ? heaps : fats).push_back(c);
        ASSERT_EQ(fats.size(), 1u) << backup;
        EXPECT_EQ(fats[0].label, "FAT64_ENTRY:0");
        EXPECT_EQ(fats[0].sector, fat);
        ASSERT_EQ(heaps.size(), 1u) << backup;
        EXPECT_EQ(heaps[0].label, "HEAP_OFFSET_ENTRY:0");
        EXPECT_EQ(heaps[0].sector, heap) << backup;
        ASSERT_FALSE(heaps[0].sectorsPerCluster.empty());
        EXPECT_EQ(heaps[0].sectorsPerCluster.front(), 1 << shift) << backup;
        EXPECT_EQ(heaps[0].sectorsPerCluster.size(), 17u);
    }
}

TEST_F(FatDamage, DriveFormattedAgainOverItsFiles) {
    if (!haveTool("mkfs.fat")) GTEST_SKIP();
    const std::string img = fixtureImage("fat16_reformatted.sh", "fat16_reformatted.img");
    auto standard = scanFat(openImage(img), false, ScanMode::Standard, -1, 0, true);
    ASSERT_TRUE(standard.ok);
    EXPECT_EQ(standard.paths.size(), 0u) << "the new root is empty";
    auto v = scanFat(openImage(img), false, ScanMode::Advanced, -1, 0, true);
    ASSERT_TRUE(v.ok) << v.fat->failureText();
    NodeId f = v.at("/ORPHAN ENTRY/A long file name with spaces.txt");
    ASSERT_NE(f, kNoNode);
    TempDir out;
    SaveResult r;
    EXPECT_EQ(saved(*v.fat, f, out, &r), lines(1, 50));
    NodeId sub = v.at("/ORPHAN ENTRY/Sub/deep.txt");
    EXPECT_NE(sub, kNoNode);
}
