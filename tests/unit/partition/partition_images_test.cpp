// The table scan and the sweep on disks made by sfdisk / sgdisk with file systems made by
// mkfs.fat, mkntfs, mkfs.exfat and mke2fs (see tests/fixtures/disk_*.sh for the layouts).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/mudlark_state.h"
#include "cli/cli_common.h"
#include "disk/file_read_seek.h"
#include "partition/partition.h"
#include "support/fixtures.h"

namespace mudlark {
namespace {

struct Row {
    std::string fs, size;
    std::int64_t start;
    bool fromBackup = false;
    bool operator==(const Row&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Row& r) {
    return o << "{" << r.fs << ", \"" << r.size << "\", " << r.start
             << (r.fromBackup ? ", backup}" : "}");
}

struct Recorder : ScanObserver {
    std::vector<VolumeEntry> found;
    std::vector<std::string> statuses;
    void setStatus(const std::string& t) override { statuses.push_back(t); }
    std::int64_t lastPosition = -1;
    std::vector<std::int64_t> positionAtFind;  // progress when each volume was reported
    void volumeFound(const VolumeEntry& e) override {
        found.push_back(e);
        positionAtFind.push_back(lastPosition);
    }
    void setPosition(std::int64_t p) override { lastPosition = p; }
};

bool haveImageTools() {
    for (const char* t : {"sfdisk", "sgdisk", "mkfs.fat", "mkntfs", "mkfs.exfat", "mke2fs"})
        if (!test::haveTool(t)) return false;
    return true;
}

std::string mbrDisk() {
    return test::fixtureImage("disk_mbr.sh", "disk_mbr.img");
}
std::string gptDisk() {
    return test::fixtureImage("disk_gpt.sh", "disk_gpt.img");
}

struct Options {
    bool gpt = false, sweep = false, skip = true;
    std::int64_t start = 0, end = 0;
};

std::vector<Row> scan(const std::string& image, const Options& o, Recorder* rec = nullptr,
                      int* rc = nullptr) {
    FileReadSeek reader;
    EXPECT_TRUE(reader.open(image));
    Partition p;
    std::vector<VolumeEntry> entries;
    p.entries = &entries;
    p.observer = rec;
    p.gptFormat = o.gpt;
    p.skipFoundVolumes = o.skip;
    p.customStartSector = o.start;
    p.customEndSector = o.end;
    const int code = o.sweep ? p.sweepSectors(reader) : p.readPartitionTables(reader);
    if (rc) *rc = code;
    std::vector<Row> rows;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].devicePath, std::to_string(i));
        rows.push_back({entries[i].fileSystem, entries[i].sizeText, entries[i].startSector,
                        entries[i].fromBackup});
    }
    return rows;
}

class PartitionImages : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!haveImageTools())
            GTEST_SKIP() << "sfdisk, sgdisk, mkfs.fat, mkntfs, mkfs.exfat or mke2fs missing";
    }
};

TEST_F(PartitionImages, MbrTableScanListsEverySlotAndTheLogicalOnes) {
    // Slot 1 is empty and the extended entry is in slot 3: neither hides the slots after it.
    int rc = -1;
    EXPECT_EQ(scan(mbrDisk(), {}, nullptr, &rc), (std::vector<Row>{{"FAT64", "8   MB", 2048},
                                                                   {"FAT16", "16   MB", 20480},
                                                                   {"FAT32", "36   MB", 55296},
                                                                   {"extX", "4   MB", 131072},
                                                                   {"NTFS", "8   MB", 141312}}));
    EXPECT_EQ(rc, 0);
}

TEST_F(PartitionImages, GptTableScan) {
    Recorder rec;
    EXPECT_EQ(scan(gptDisk(), {.gpt = true}, &rec),
              (std::vector<Row>{{"NTFS", "7   MB", 4096},  // mkntfs leaves the backup sector out
                                {"Linux filesystem", "3", 20480},
                                {"FAT16", "16  MB", 28672},
                                {"FAT32", "36  MB", 61440},
                                {"FAT64", "8  MB", 135168},
                                {"HFS+", "3", 151552}}));
    EXPECT_EQ(rec.statuses, (std::vector<std::string>{"found NTFS 1...", "found FAT 16...",
                                                      "found FAT 32...", "found FAT 64..."}));
    // Without the GPT box the protective MBR sends the scan to the GPT all the same.
    EXPECT_EQ(scan(gptDisk(), {}), scan(gptDisk(), {.gpt = true}));
}

TEST_F(PartitionImages, SweepWithAndWithoutSkipping) {
    Recorder rec;
    int rc = 0;
    EXPECT_EQ(scan(mbrDisk(), {.sweep = true}, &rec, &rc),
              (std::vector<Row>{{"FAT64", "8  MB", 2048},
                                {"FAT16", "16  MB", 20480},
                                {"FAT32", "36  MB", 55296},
                                {"extX", "4  MB", 131072},  // by its superblock, 2 sectors in
                                {"NTFS", "8   MB", 141312}}));
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(rec.found.size(), 5u);
    EXPECT_EQ(rec.lastPosition, 1000);
    // Each volume is reported the moment it is found, not at the end.
    ASSERT_EQ(rec.positionAtFind.size(), 5u);
    EXPECT_LT(rec.positionAtFind[0], 100);
    EXPECT_LT(rec.positionAtFind[2], 500);
    // Without skipping every sector is tested, yet the backup boot sectors (exFAT's at +12,
    // FAT32's at +6, NTFS's in the volume's last sector, the disk's last) belong to volumes
    // already listed: each volume once, at its start.
    EXPECT_EQ(scan(mbrDisk(), {.sweep = true, .skip = false}),
              (std::vector<Row>{{"FAT64", "8  MB", 2048},
                                {"FAT16", "16  MB", 20480},
                                {"FAT32", "36  MB", 55296},
                                {"extX", "4  MB", 131072},
                                {"NTFS", "8   MB", 141312}}));
    EXPECT_EQ(scan(gptDisk(), {.sweep = true}), (std::vector<Row>{{"NTFS", "7   MB", 4096},
                                                                  {"extX", "4  MB", 20480},
                                                                  {"FAT16", "16  MB", 28672},
                                                                  {"FAT32", "36  MB", 61440},
                                                                  {"FAT64", "8  MB", 135168},
                                                                  {"HFS+", "4  MB", 151552}}));
}

TEST_F(PartitionImages, SweepCustomRange) {
    // The block holding the end sector is examined in full; the next block starts beyond it.
    EXPECT_EQ(scan(mbrDisk(), {.sweep = true, .start = 20000, .end = 30000}),
              (std::vector<Row>{{"FAT16", "16  MB", 20480}}));
    EXPECT_EQ(scan(mbrDisk(), {.sweep = true, .skip = false, .start = 20000, .end = 30000}),
              (std::vector<Row>{{"FAT16", "16  MB", 20480}}));
    // Starting inside the FAT32 volume finds it by its backup boot sector, at its start.
    EXPECT_EQ(scan(mbrDisk(), {.sweep = true, .start = 55297}),
              (std::vector<Row>{{"FAT32", "36  MB", 55296, true},
                                {"extX", "4  MB", 131072},
                                {"NTFS", "8   MB", 141312}}));
    EXPECT_TRUE(scan(mbrDisk(), {.sweep = true, .start = 158720}).empty());
}

TEST_F(PartitionImages, SweepFindsTheVolumesAfterTheTablesWereWiped) {
    test::TempDir dir;
    const std::string copy = dir.path() + "/wiped.img";
    ASSERT_EQ(test::runCommand("cp --sparse=always '" + mbrDisk() + "' '" + copy + "'"), 0);
    // The MBR and the three extended boot records.
    for (int sector : {0, 18432, 53248, 129024})
        ASSERT_EQ(test::runCommand("dd if=/dev/zero of='" + copy + "' bs=512 count=1 seek=" +
                                   std::to_string(sector) + " conv=notrunc status=none"),
                  0);
    EXPECT_TRUE(scan(copy, {}).empty());
    EXPECT_EQ(scan(copy, {.sweep = true}), (std::vector<Row>{{"FAT64", "8  MB", 2048},
                                                             {"FAT16", "16  MB", 20480},
                                                             {"FAT32", "36  MB", 55296},
                                                             {"extX", "4  MB", 131072},
                                                             {"NTFS", "8   MB", 141312}}));
}

// A volume whose primary boot sector is zeroed is found once, from its backup, at its real
// start; with and without skipping.
TEST_F(PartitionImages, SweepFindsVolumesFromTheirBackupBootSectors) {
    test::TempDir dir;
    const std::string copy = dir.path() + "/backups.img";
    ASSERT_EQ(test::runCommand("cp --sparse=always '" + mbrDisk() + "' '" + copy + "'"), 0);
    // The primary boot sectors of the exFAT, FAT32 and NTFS volumes.
    for (int sector : {2048, 55296, 141312})
        ASSERT_EQ(test::runCommand("dd if=/dev/zero of='" + copy + "' bs=512 count=1 seek=" +
                                   std::to_string(sector) + " conv=notrunc status=none"),
                  0);
    const std::vector<Row> want = {{"FAT64", "8  MB", 2048, true},
                                   {"FAT16", "16  MB", 20480},
                                   {"FAT32", "36  MB", 55296, true},
                                   {"extX", "4  MB", 131072},
                                   {"NTFS", "8   MB", 141312, true}};
    EXPECT_EQ(scan(copy, {.sweep = true}), want);
    EXPECT_EQ(scan(copy, {.sweep = true, .skip = false}), want);
}

// Sources that hold no table and no volume list nothing and say so; a volume without a
// table is listed whole.
TEST_F(PartitionImages, SourcesWithoutATable) {
    test::TempDir dir;
    const std::string text = dir.path() + "/text.img", tiny = dir.path() + "/tiny.img";
    {
        std::ofstream t(text);
        for (int i = 0; i < 400; ++i)
            t << "Line " << i << ": the quick brown fox jumps over the lazy dog, 0123456789.\n";
        std::ofstream(tiny) << std::string(100, 'x');
    }
    for (const std::string& source : {text, tiny}) {
        Recorder rec;
        EXPECT_TRUE(scan(source, {}, &rec).empty()) << source;
        ASSERT_FALSE(rec.statuses.empty());
        EXPECT_EQ(rec.statuses.back(), kStatusNothingFound);
        EXPECT_TRUE(scan(source, {.sweep = true}).empty());
    }
    // A disk whose protective MBR was wiped: the GPT header in sector 1 is found all the same.
    const std::string wiped = dir.path() + "/gpt-no-mbr.img";
    ASSERT_EQ(test::runCommand("cp --sparse=always '" + gptDisk() + "' '" + wiped +
                               "' && dd if=/dev/zero of='" + wiped +
                               "' bs=512 count=1 conv=notrunc status=none"),
              0);
    EXPECT_EQ(scan(wiped, {}), scan(gptDisk(), {.gpt = true}));
    // And with sector 1 wiped too: the backup header in the last sector.
    ASSERT_EQ(test::runCommand("dd if=/dev/zero of='" + wiped +
                               "' bs=512 count=1 seek=1 conv=notrunc status=none"),
              0);
    EXPECT_EQ(scan(wiped, {}), scan(gptDisk(), {.gpt = true}));
}

// --- the CLI's choice of volume ---

struct Picked {
    bool ok;
    std::string fs;
    std::int64_t start;
};

Picked pick(const std::string& source, std::optional<int> partition = std::nullopt,
            std::optional<std::int64_t> startSector = std::nullopt, const std::string& fs = "") {
    cli::VolumeArgs a;
    a.source = source;
    a.partition = partition;
    a.startSector = startSector;
    a.fs = fs;
    VolumeEntry e;
    const bool ok = cli::openVolume(a, e);
    return {ok, e.fileSystem, e.startSector};
}

TEST_F(PartitionImages, VolumeChoiceOfTheCli) {
    const std::string mbr = mbrDisk(), gpt = gptDisk();
    const std::string one = test::fixtureImage("disk_one.sh", "disk_one.img");
    struct Case {
        const char* name;
        Picked got, want;
    };
    const Case cases[] = {
        {"--partition 2 (MBR)", pick(mbr, 2), {true, "FAT32", 55296}},
        {"--partition 0 is exFAT", pick(mbr, 0), {true, "FAT64", 2048}},
        {"--partition 3 is ext2", pick(mbr, 3), {true, "extX", 131072}},
        {"--partition on a GPT disk reads the GPT", pick(gpt, 1), {true, "extX", 20480}},
        {"GPT HFS+ header", pick(gpt, 5), {true, "HFS+", 151552}},
        {"--partition out of range", pick(mbr, 5), {false, "", 0}},
        {"the only volume", pick(one), {true, "FAT16", 2048}},
        {"several volumes", pick(mbr), {false, "", 0}},
        {"--start-sector detects", pick(mbr, std::nullopt, 141312), {true, "NTFS", 141312}},
        {"--start-sector with --fs", pick(mbr, std::nullopt, 2048, "fat32"), {true, "FAT32", 2048}},
        {"--start-sector beyond the end", pick(mbr, std::nullopt, 158720), {false, "", 0}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.got.ok, c.want.ok) << c.name;
        if (c.want.ok) {
            EXPECT_EQ(c.got.fs, c.want.fs) << c.name;
            EXPECT_EQ(c.got.start, c.want.start) << c.name;
        }
    }
}

TEST_F(PartitionImages, BareVolumeImageIsReadWhole) {
    test::TempDir dir;
    for (const char* kind : {"16", "32"}) {
        const std::string img = dir.path() + "/fat" + kind;
        const std::string args = kind == std::string("16") ? " 16384" : " -s 1 69632";
        ASSERT_EQ(test::runCommand(std::string("mkfs.fat -F ") + kind + " -C " + img + args +
                                   " >/dev/null 2>&1"),
                  0);
        const Picked p = pick(img);
        EXPECT_TRUE(p.ok);
        EXPECT_EQ(p.fs, std::string("FAT") + kind);
        EXPECT_EQ(p.start, 0);
        // The table scan lists it as the one volume at sector 0 (its boot code is no table).
        const std::vector<Row> rows = scan(img, {});
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].fs, std::string("FAT") + kind);
        EXPECT_EQ(rows[0].start, 0);
    }
}

}  // namespace
}  // namespace mudlark
