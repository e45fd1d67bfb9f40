// Damaged exFAT volumes, made by byte edits of the image exfat-fuse wrote: chain cycles,
// clusters outside the heap, a bad cluster, impossible boot-sector shifts (with and without a
// usable backup), and the advanced scan of a copy whose boot region is zeroed.
#include <cstring>
#include <set>

#include "exfat_test_util.h"
#include "fs/candidate_search.h"
#include "support/bytes.h"

using namespace mudlark;
using namespace mudlark::test;

namespace {

class ExFatDamage : public ::testing::Test {
  protected:
    void SetUp() override {
        image_ = exfatImage();
        if (image_.empty()) GTEST_SKIP() << "mkfs.exfat / exfat-fuse / losetup missing";
        bytes_ = readWholeFile(image_);
        clean_ = std::make_unique<ExFatVolume>(scanExFatFile(image_));
        ASSERT_TRUE(clean_->ok);
        geo_ = clean_->fs->geometry();
    }
    // Offset of the live file entry whose first name entry starts with `name`.
    std::size_t fileEntry(const std::u16string& name) const {
        std::vector<std::uint8_t> pat;
        for (char16_t c : name) {
            pat.push_back(std::uint8_t(c));
            pat.push_back(std::uint8_t(c >> 8));
        }
        for (auto it = bytes_.begin();
             (it = std::search(it, bytes_.end(), pat.begin(), pat.end())) != bytes_.end(); ++it) {
            const std::size_t at = std::size_t(it - bytes_.begin());
            if (at >= 66 && bytes_[at - 66] == 0x85 && bytes_[at - 34] == 0xC0) return at - 66;
        }
        ADD_FAILURE() << "entry set not found";
        return 0;
    }
    std::uint32_t fat(std::uint32_t c) const {
        return get32le(bytes_, geo_.fatStart + 4 * std::uint64_t(c));
    }
    void setFat(std::uint32_t c, std::uint32_t v) {
        put32le(bytes_, geo_.fatStart + 4 * std::uint64_t(c), v);
    }
    std::set<std::string> paths(const ExFatVolume& v) const {
        std::set<std::string> s;
        for (const auto& [p, n] : v.paths) s.insert(p);
        return s;
    }

    std::string image_;
    std::vector<std::uint8_t> bytes_;
    std::unique_ptr<ExFatVolume> clean_;
    ExFatGeometry geo_;
};

TEST_F(ExFatDamage, ChainFaultsEndTheFileWithTheirReason) {
    const std::uint32_t first = clean_->record("/frag.txt").firstCluster;
    const std::uint32_t second = fat(first);
    ASSERT_GE(second, 2u);
    struct Case {
        const char* what;
        std::uint32_t value;  // new FAT entry of the first cluster
        const char* reason;
    };
    const Case cases[] = {
        {"cycle", first, "loops"},
        {"bad cluster", 0xFFFFFFF7u, "bad cluster"},
        {"outside the heap", 0x7FFFFFF0u, "leaves the cluster heap"},
        {"early end", 0xFFFFFFFFu, "ends before"},
    };
    for (const Case& c : cases) {
        const std::uint32_t saved = fat(first);
        setFat(first, c.value);
        ExFatVolume v = scanExFatBytes(bytes_);
        setFat(first, saved);
        ASSERT_TRUE(v.ok) << c.what;
        SaveResult r;
        const std::string got = v.bytes("/frag.txt", &r);
        EXPECT_EQ(r.status, SaveResult::Status::Damaged) << c.what;
        EXPECT_NE(r.reason.find(c.reason), std::string::npos) << c.what << ": " << r.reason;
        // The first cluster is the file's; the rest is zeros, never another file's bytes.
        ASSERT_EQ(got.size(), 5000u) << c.what;
        EXPECT_EQ(got.substr(0, 4096), genText(5000, "frag").substr(0, 4096)) << c.what;
        EXPECT_EQ(got.substr(4096), std::string(5000 - 4096, '\0')) << c.what;
    }
}

TEST_F(ExFatDamage, BytesPastValidDataLengthAreZeros) {
    // big.txt keeps its DataLength of 300000 but only its first 1000 bytes are valid.
    const std::size_t f = fileEntry(u"big.txt");
    const std::uint64_t valid = 1000;
    put64le(bytes_, f + 32 + 8, valid);
    ExFatVolume v = scanExFatBytes(bytes_);
    ASSERT_TRUE(v.ok);
    SaveResult r;
    const std::string got = v.bytes("/big.txt", &r);
    EXPECT_EQ(r.status, SaveResult::Status::Ok) << r.reason;
    ASSERT_EQ(got.size(), 300000u);
    EXPECT_EQ(got.substr(0, 1000), genText(300000, "big").substr(0, 1000));
    EXPECT_EQ(got.find_first_not_of('\0', 1000), std::string::npos);
}

TEST_F(ExFatDamage, DirectoryCyclesEndTheScan) {
    // The root's last cluster links back to its first, and the Many folder's chain points at
    // the root.
    const std::uint32_t root = geo_.rootCluster;
    const std::uint32_t many = clean_->record("/Many").firstCluster;
    ASSERT_GE(fat(root), 2u) << "the root should span more than one cluster";
    std::uint32_t last = root;
    for (int k = 0; k < 100 && fat(last) != 0xFFFFFFFFu; ++k) last = fat(last);
    setFat(last, root);
    setFat(many, root);
    ExFatVolume v = scanExFatBytes(bytes_);
    ASSERT_TRUE(v.ok);
    EXPECT_NE(v.at("/late.txt"), kNoNode);  // both root clusters read, once
    EXPECT_NE(v.at("/Many/many file number 1.txt"), kNoNode);
    EXPECT_EQ(v.at("/Many/hello.txt"), kNoNode);  // the root is not read again as Many
    EXPECT_LT(v.fs->records().size(), clean_->fs->records().size());
}

TEST_F(ExFatDamage, FirstClusterOutsideTheHeapFailsTheFile) {
    const std::size_t f = fileEntry(u"big.txt");
    const std::uint32_t far = 0xFFFFFF00u;
    put32le(bytes_, f + 32 + 20, far);
    ExFatVolume v = scanExFatBytes(bytes_);
    ASSERT_TRUE(v.ok);
    SaveResult r;
    v.bytes("/big.txt", &r);
    EXPECT_EQ(r.status, SaveResult::Status::Failed);
    EXPECT_NE(r.reason.find("outside the cluster heap"), std::string::npos) << r.reason;
    // A folder pointing outside the heap has no children and does not stop the scan.
    const std::size_t d = fileEntry(u"Docs");
    put32le(bytes_, d + 32 + 20, far);
    ExFatVolume w = scanExFatBytes(bytes_);
    ASSERT_TRUE(w.ok);
    EXPECT_NE(w.at("/Docs"), kNoNode);
    EXPECT_FALSE(w.fs->hasChildren(w.at("/Docs")));
    EXPECT_NE(w.at("/late.txt"), kNoNode);
}

TEST_F(ExFatDamage, ImpossibleShiftsAreReportedUnlessTheBackupServes) {
    // Main boot sector with a 8 KiB sector shift: the backup (sector 12) takes over.
    bytes_[108] = 13;
    ExFatVolume v = scanExFatBytes(bytes_);
    ASSERT_TRUE(v.ok) << v.fs->failureText();
    EXPECT_EQ(paths(v), paths(*clean_));
    // Backup damaged too: the scan fails and names the field.
    bytes_[12 * 512 + 109] = 20;  // 9 + 20 > 25
    ExFatVolume w = scanExFatBytes(bytes_);
    EXPECT_FALSE(w.ok);
    EXPECT_NE(w.fs->failureText().find("shift"), std::string::npos) << w.fs->failureText();
    // No signature anywhere.
    std::memset(bytes_.data(), 0, 24 * 512);
    ExFatVolume x = scanExFatBytes(bytes_);
    EXPECT_FALSE(x.ok);
    EXPECT_EQ(x.fs->failureText(), "Selected Drive is not in exFat Format");
}

// Both boot regions zeroed: the candidate search gives the FAT, the heap (from the root
// folder's bitmap and up-case entries) and the cluster size, and the advanced scan reads the
// volume with them.
TEST_F(ExFatDamage, AdvancedScanFromTheCandidates) {
    std::memset(bytes_.data(), 0, 24 * 512);
    MemReadSeek src(bytes_);
    ScanControl control;
    auto found =
        searchCandidates(VolumeView(&src, 0), candidateSearchFor("exFAT"), nullObserver(), control);
    const Candidate* heap = nullptr;
    const Candidate* table = nullptr;
    for (const Candidate& c : found) {
        if (c.kind == CandidateKind::Heap && !heap) heap = &c;
        if (c.kind != CandidateKind::Heap && !table) table = &c;
    }
    ASSERT_TRUE(heap && table);
    EXPECT_EQ(heap->sector, geo_.heapStart / 512);
    EXPECT_EQ(table->sector, geo_.fatStart / 512);
    ASSERT_FALSE(heap->sectorsPerCluster.empty());
    EXPECT_EQ(std::uint64_t(heap->sectorsPerCluster.front()), geo_.bytesPerCluster() / 512);
    ScanOptions o;
    o.mode = ScanMode::Advanced;
    o.heapSector = std::int64_t(heap->sector);
    o.fatSector = std::int64_t(table->sector);
    o.sectorsPerCluster = heap->sectorsPerCluster.front();
    ExFatVolume v = scanExFatBytes(bytes_, o);
    ASSERT_TRUE(v.ok) << v.fs->failureText();
    EXPECT_EQ(v.bytes("/big.txt"), genText(300000, "big"));
}

TEST_F(ExFatDamage, AdvancedScanRebuildsTheTreeWithoutBootRegion) {
    std::memset(bytes_.data(), 0, 24 * 512);  // main and backup boot regions
    ScanOptions o;
    o.mode = ScanMode::Advanced;
    o.heapSector = std::int64_t(geo_.heapStart / 512);
    o.fatSector = std::int64_t(geo_.fatStart / 512);
    o.sectorsPerCluster = int(geo_.bytesPerCluster() / 512);
    ExFatVolume v = scanExFatBytes(bytes_, o);
    ASSERT_TRUE(v.ok) << v.fs->failureText();
    std::set<std::string> expected = paths(*clean_);
    expected.insert("/ORPHAN ENTRY");
    EXPECT_EQ(paths(v), expected);
    EXPECT_EQ(v.bytes("/frag.txt"), genText(5000, "frag"));
    EXPECT_EQ(v.bytes("/big.txt"), genText(300000, "big"));
    EXPECT_TRUE(v.fs->info(v.at("/Gone/two.txt")).deleted);
    EXPECT_FALSE(v.fs->info(v.at("/ORPHAN ENTRY")).deleted);

    // A folder whose parent set is gone keeps its children under "ORPHAN ENTRY".
    const std::size_t docs = fileEntry(u"Docs");
    std::memset(&bytes_[docs], 0, 96);
    ExFatVolume w = scanExFatBytes(bytes_, o);
    ASSERT_TRUE(w.ok);
    EXPECT_NE(w.at("/ORPHAN ENTRY/Sub/deep.txt"), kNoNode);
    EXPECT_NE(w.at("/ORPHAN ENTRY/A long file name with spaces.txt"), kNoNode);

    // Values missing or impossible are refused with a reason.
    struct Case {
        std::int64_t heap, fatSector;
        int spc;
        const char* mentions;
    };
    const Case cases[] = {
        {-1, o.fatSector, o.sectorsPerCluster, "heap"},
        {o.heapSector, -1, o.sectorsPerCluster, "FAT"},
        {o.heapSector, o.fatSector, 0, "sectors per cluster"},
        {o.heapSector, o.fatSector, 3, "power of two"},
        {std::int64_t(bytes_.size()), o.fatSector, o.sectorsPerCluster, "outside the volume"},
    };
    for (const Case& c : cases) {
        ScanOptions bad = o;
        bad.heapSector = c.heap;
        bad.fatSector = c.fatSector;
        bad.sectorsPerCluster = c.spc;
        ExFatVolume b = scanExFatBytes(bytes_, bad);
        EXPECT_FALSE(b.ok) << c.mentions;
        EXPECT_NE(b.fs->failureText().find(c.mentions), std::string::npos) << b.fs->failureText();
    }
}

}  // namespace

namespace {

// An entry set whose file entry is the last slot of one 4 MiB sweep block and whose stream
// and name entries open the next: the sweep decodes it whole.
TEST(ExFatSweepBlocks, SetAcrossTheSweepBlockIsWhole) {
    std::vector<std::uint8_t> bytes(std::size_t(6) << 20, 0);
    const std::size_t at = (std::size_t(4) << 20) - 32;
    const std::u16string name = u"across the sweep block boundary.txt";  // 35 units: 3 entries
    std::uint8_t* f = &bytes[at];
    f[0] = 0x85;
    f[1] = 4;
    f[4] = 0x20;
    std::uint8_t* s = f + 32;
    s[0] = 0xC0;
    s[1] = 3;
    s[3] = std::uint8_t(name.size());
    for (std::size_t k = 0; k < 3; ++k) {
        std::uint8_t* n = s + 32 * (k + 1);
        n[0] = 0xC1;
        for (std::size_t u = 0; u < 15 && 15 * k + u < name.size(); ++u) {
            n[2 + 2 * u] = std::uint8_t(name[15 * k + u]);
            n[3 + 2 * u] = std::uint8_t(name[15 * k + u] >> 8);
        }
    }
    ScanOptions o;
    o.mode = ScanMode::Advanced;
    o.heapSector = 2048;
    o.fatSector = 64;
    o.sectorsPerCluster = 8;
    ExFatVolume v = scanExFatBytes(bytes, o);
    ASSERT_TRUE(v.ok) << v.fs->failureText();
    EXPECT_NE(v.at("/ORPHAN ENTRY/across the sweep block boundary.txt"), kNoNode);
    EXPECT_EQ(v.paths.size(), 2u);
}

}  // namespace
