// The partition page's list logic: numbering, filtering, custom volumes, the custom group's
// values and Next.
#include "partition/volume_list.h"

#include <gtest/gtest.h>

namespace mudlark {
namespace {

// devicePath starts as "x" so a test can see when the list renumbers an entry.
VolumeEntry entry(const std::string& fs, const std::string& size, std::int64_t start) {
    VolumeEntry e;
    e.fileSystem = fs;
    e.sizeText = size;
    e.startSector = start;
    e.devicePath = "x";
    return e;
}

// Collects cell c of every row, top to bottom; columns 0, 1 and 3 hold the volume number, file
// system and start sector.
std::vector<std::string> column(const VolumeList& list, int c) {
    std::vector<std::string> out;
    for (const auto& r : list.rows()) out.push_back(r.cells[std::size_t(c)]);
    return out;
}

TEST(VolumeList, TableResultIsNumberedInTheOrderFound) {
    VolumeList list;
    EXPECT_TRUE(
        list.showTableResult({entry("NTFS", "100   MB", 2048), entry("FAT32", "50   MB", 206848),
                              entry("extX", "20   MB", 309248)}));
    EXPECT_EQ(column(list, 0), (std::vector<std::string>{"0", "1", "2"}));
    EXPECT_EQ(column(list, 1), (std::vector<std::string>{"NTFS", "FAT32", "extX"}));
    EXPECT_EQ(column(list, 3), (std::vector<std::string>{"2048", "206848", "309248"}));
    // showTableResult rewrites each entry's devicePath with its index.
    EXPECT_EQ(list.entries()[2].devicePath, "2");
    // An empty result returns false and clears the rows left from the previous call.
    EXPECT_FALSE(list.showTableResult({}));
    EXPECT_TRUE(list.rows().empty());
}

TEST(VolumeList, SweepHitsAreShownNewestFirst) {
    VolumeList list;
    // clear puts the list in sweep mode before hits are added one at a time.
    list.clear(VolumeList::Mode::Sweep);
    VolumeEntry a = entry("NTFS", "100   MB", 2048), b = entry("FAT16", "32  MB", 300000);
    a.devicePath = "0", b.devicePath = "1";
    list.addSweepHit(a);
    list.addSweepHit(b);
    // b, added last, is shown at the top.
    EXPECT_EQ(column(list, 0), (std::vector<std::string>{"1", "0"}));
    // Each row owns a copy: changing the row's entry leaves entries() alone.
    list.rowEntry(0).startSector = 7;
    EXPECT_EQ(list.entries()[1].startSector, 300000);
}

TEST(VolumeList, FilterKeepsEntriesOneSectorAfterThePreviousOne) {
    struct Case {
        const char* name;
        std::vector<std::int64_t> starts;
        std::vector<std::string> rows;  // VOLUME column after filtering, top first
    };
    // An entry stays only when its start is exactly one past the previous entry's start. Trace for
    // neighbours: 101 follows 100, 102 follows 101 and 501 follows 500. So indices 1, 2 and 4
    // stay, shown top first as 4, 2, 1.
    const Case cases[] = {
        {"single entry empties the list", {2048}, {}},
        {"no entries", {}, {}},
        {"neighbours", {100, 101, 102, 500, 501}, {"4", "2", "1"}},
        {"first entry is never listed", {100, 200}, {}},
    };
    // Both modes must give the same filtered order, even though the sweep adds each hit at the
    // top.
    for (auto mode : {VolumeList::Mode::Table, VolumeList::Mode::Sweep}) {
        for (const auto& c : cases) {
            VolumeList list;
            std::vector<VolumeEntry> es;
            for (auto s : c.starts) es.push_back(entry("NTFS", "1   MB", s));
            if (mode == VolumeList::Mode::Table) {
                list.showTableResult(es);
            } else {
                list.clear(mode);
                for (auto& e : es) list.addSweepHit(e);
            }
            list.filterEntries();
            EXPECT_EQ(column(list, 0), c.rows) << c.name;
        }
    }
}

TEST(VolumeList, AddCustomVolumeNumbersByEntryCount) {
    VolumeList table;
    table.showTableResult({entry("NTFS", "100   MB", 2048)});
    // In table mode a custom volume is appended. The call returns its row index, and the row is
    // numbered by the entry count before it: 1, then 2.
    EXPECT_EQ(table.addCustomVolume(), 1u);
    EXPECT_EQ(table.addCustomVolume(), 2u);
    EXPECT_EQ(column(table, 0), (std::vector<std::string>{"0", "1", "2"}));
    EXPECT_EQ(column(table, 1), (std::vector<std::string>{"NTFS", "CUSTOM ", "CUSTOM "}));
    // Custom rows show "0" in columns 2 and 3.
    EXPECT_EQ(column(table, 2)[1], "0");
    EXPECT_EQ(column(table, 3)[2], "0");

    VolumeList sweep;
    sweep.clear(VolumeList::Mode::Sweep);
    sweep.addSweepHit(entry("NTFS", "100   MB", 2048));
    // In sweep mode the custom row goes to row 0, numbered "1" because one entry already exists.
    EXPECT_EQ(sweep.addCustomVolume(), 0u);  // at the top
    EXPECT_EQ(sweep.rows()[0].cells[0], "1");
}

TEST(VolumeList, RowSelectionShowsTheEndSector) {
    struct Case {
        std::string size, start, end;
    };
    // The end sector is start + size in MB × 2048 − 1, with two or three spaces before "MB" or
    // none at all. 2048 + 476837 × 2048 − 1 = 976564223, and "1" at sector 0 gives 2047. A size
    // without a leading number gives "0"; a size past int64 stops at its maximum.
    const Case cases[] = {
        {"476837   MB", "2048", "976564223"},
        {"476837  MB", "2048", "976564223"},
        {"0", "2048", "0"},
        {"Linux", "2048", "0"},
        {"1", "0", "2047"},
        {"99999999999999999999", "5", "9223372036854775807"},
    };
    for (const auto& c : cases) {
        VolumeList list;
        // leadingNumber turns the start text into the entry's start sector.
        VolumeEntry e = entry("NTFS", c.size, VolumeList::leadingNumber(c.start));
        list.showTableResult({e});
        const auto sel = list.selectRow(0);
        EXPECT_EQ(sel.selectedVolume, "0");
        EXPECT_EQ(sel.startText, c.start);
        EXPECT_EQ(sel.endText, c.end) << c.size;
    }
}

TEST(VolumeList, RowClickPicksTheTreatAsItemByPrefix) {
    VolumeList list;
    list.showTableResult({entry("NTFS", "1", 1), entry("extX", "1", 2), entry("FAT64", "1", 3),
                          entry("Unknown", "1", 4), entry("CUSTOM ", "0", 0),
                          entry("FAT", "1", 5)});
    // Each file system maps to the index of the treat-as item that it prefixes; the Unknown and
    // CUSTOM rows map to none.
    EXPECT_EQ(list.treatAsForRow(0), 5u);
    EXPECT_EQ(list.treatAsForRow(1), 0u);
    EXPECT_EQ(list.treatAsForRow(2), 3u);
    EXPECT_EQ(list.treatAsForRow(3), std::nullopt);
    EXPECT_EQ(list.treatAsForRow(4), std::nullopt);
    EXPECT_EQ(list.treatAsForRow(5), 1u);  // "FAT" begins "FAT16"
}

TEST(VolumeList, SpinButtons) {
    EXPECT_EQ(VolumeList::spinUp("2047"), "2048");
    EXPECT_EQ(VolumeList::spinDown("2048"), "2047");
    // Down stops at 0, an empty box counts as 0, and up stops at the int64 maximum.
    EXPECT_EQ(VolumeList::spinDown("0"), "0");
    EXPECT_EQ(VolumeList::spinUp(""), "1");
    EXPECT_EQ(VolumeList::spinUp("9223372036854775807"), "9223372036854775807");
}

TEST(VolumeList, NextWithCustomSettingsThenWithout) {
    VolumeList list;
    list.showTableResult({entry("NTFS", "476837   MB", 63)});
    // Row 0 with the box ticked, sectors 2048 to 4095, treated as FAT32. The 2048 sectors give
    // size "1" in MB, and the name is stored lower-cased.
    auto res = list.next({0, true, "2048", "4095", std::string("FAT32")});
    ASSERT_EQ(res.action, VolumeList::NextAction::RecoveryMode);
    EXPECT_EQ(res.selectedEntry->fileSystem, "fat32");
    EXPECT_EQ(res.selectedEntry->startSector, 2048);
    EXPECT_EQ(res.selectedEntry->sizeText, "1");
    EXPECT_TRUE(list.entryOverridden());
    // The box cleared: back to the row's values, "MB" removed.
    res = list.next({0, false, "", "", std::nullopt});
    ASSERT_EQ(res.action, VolumeList::NextAction::RecoveryMode);
    EXPECT_EQ(res.selectedEntry->fileSystem, "NTFS");
    EXPECT_EQ(res.selectedEntry->startSector, 63);
    EXPECT_EQ(res.selectedEntry->sizeText, "476837");
    // The selected entry carries its row index as devicePath.
    EXPECT_EQ(res.selectedEntry->devicePath, "0");
}

TEST(VolumeList, NextCases) {
    struct Case {
        const char* name;
        std::string fs;
        VolumeList::NextInput in;
        VolumeList::NextAction action;
        std::string message, fsAfter, sizeAfter;
    };
    using A = VolumeList::NextAction;
    // Sizes are (end − start + 1) / 2048: 0..20479 gives 10, 0..4095 gives 2, and 0..0 gives 0. An
    // end before its start also gives 0. The last case is 2^63 sectors / 2048 = 2^52.
    const Case cases[] = {
        {"no row",
         "NTFS",
         {std::nullopt, false, "", "", std::nullopt},
         A::NoSelection,
         "please select a valid volume.",
         "NTFS",
         "100   MB"},
        {"unknown from the table",
         "Unknown",
         {0, false, "", "", std::nullopt},
         A::UnknownVolume,
         "can not parse unknown volume",
         "Unknown",
         "100   MB"},
        {"raw", "Unknown", {0, true, "10", "5", std::string("RAW")}, A::Raw, "", "RAW", "0"},
        {"raw needs the box",
         "NTFS",
         {0, false, "", "", std::string("RAW")},
         A::RecoveryMode,
         "",
         "NTFS",
         "100   MB"},
        {"treat as EXTX",
         "Unknown",
         {0, true, "0", "20479", std::string("EXTX")},
         A::RecoveryMode,
         "",
         "extX",
         "10"},
        {"treat as HFS+",
         "NTFS",
         {0, true, "0", "0", std::string("HFS+")},
         A::RecoveryMode,
         "",
         "HFS+",
         "0"},
        {"box without an item keeps the kind",
         "Unknown",
         {0, true, "0", "4095", std::nullopt},
         A::UnknownVolume,
         "can not parse unknown volume",
         "Unknown",
         "2"},
        {"huge end does not overflow",
         "NTFS",
         {0, true, "0", "9223372036854775807", std::string("ntfs")},
         A::RecoveryMode,
         "",
         "ntfs",
         "4503599627370496"},
    };
    for (const auto& c : cases) {
        VolumeList list;
        list.showTableResult({entry(c.fs, "100   MB", 2048)});
        const auto res = list.next(c.in);
        EXPECT_EQ(res.action, c.action) << c.name;
        EXPECT_EQ(res.message, c.message) << c.name;
        // Read after next, these fields show what next wrote into the stored entry; they stay as
        // built where no row is chosen or the box is unticked.
        EXPECT_EQ(list.entries()[0].fileSystem, c.fsAfter) << c.name;
        EXPECT_EQ(list.entries()[0].sizeText, c.sizeAfter) << c.name;
    }
}

}  // namespace
}  // namespace mudlark
