// The table scan and the sweep on small disks built byte by byte in memory: damaged links,
// volumes at the edges, stop.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <thread>

#include "disk/mem_read_seek.h"
#include "partition/partition.h"
#include "support/bytes.h"

namespace mudlark {
namespace {

// Keeps every status, found volume and progress position the partition code reports.
struct Recorder : ScanObserver {
    std::vector<std::string> statuses;
    std::vector<VolumeEntry> found;
    std::vector<std::int64_t> positions;
    void setStatus(const std::string& t) override { statuses.push_back(t); }
    void volumeFound(const VolumeEntry& e) override { found.push_back(e); }
    void setPosition(std::int64_t p) override { positions.push_back(p); }
};

// A disk of the given number of 512-byte sectors, all zero, into which tests write tables and boot
// sectors by hand.
struct Disk {
    explicit Disk(std::size_t sectors) : bytes(sectors * 512, 0) {}
    std::vector<std::uint8_t> bytes;
    std::uint8_t* at(std::uint64_t sector) { return bytes.data() + sector * 512; }
    // Writes MBR entry i (0 to 3) at byte 446 + 16 * i of the sector: the type at +4, and the
    // little-endian first sector and count at +8 and +12. It also sets the 0x55AA signature, so
    // for example slot(0, 1, ...) fills bytes 462 to 477.
    void slot(std::uint64_t sector, int i, std::uint8_t type, std::uint32_t first,
              std::uint32_t count) {
        const std::uint64_t e = sector * 512 + 446 + 16 * i;
        bytes[e + 4] = type;
        test::put32le(bytes, e + 8, first);
        test::put32le(bytes, e + 12, count);
        bytes[sector * 512 + 510] = 0x55;
        bytes[sector * 512 + 511] = 0xAA;
    }
    // An NTFS boot sector counting `sectors` (the backup copy lies one sector beyond).
    void ntfs(std::uint64_t sector, std::uint64_t sectors) {
        std::uint8_t* p = at(sector);
        p[0] = 0xEB, p[1] = 0x52, p[2] = 0x90;
        std::memcpy(p + 3, "NTFS    ", 8);
        // Bytes per sector are stored little-endian at offset 11, here 0x0200 = 512. The total
        // sector count goes at offset 40.
        p[11] = 0x00, p[12] = 0x02;
        test::put64le(bytes, sector * 512 + 40, sectors);
        p[510] = 0x55, p[511] = 0xAA;
    }
    // sweep chooses between the sector-by-sector sweep and the table scan. The return code goes to
    // rc when one is given.
    std::vector<VolumeEntry> scan(Partition& part, int* rc = nullptr, bool sweep = false) {
        MemReadSeek r(bytes);
        std::vector<VolumeEntry> out;
        part.entries = &out;
        int code = sweep ? part.sweepSectors(r) : part.readPartitionTables(r);
        if (rc) *rc = code;
        return out;
    }
};

// For each type byte, checks the file system name and status text for both a primary entry and a
// logical one inside an extended partition.
TEST(PartitionCrafted, MbrTypeBytesGiveKindAndStatusTexts) {
    struct Case {
        std::uint8_t type;
        bool exfatBoot;
        const char *primaryKind, *primaryStatus, *logicalKind, *logicalStatus;
    };
    const Case cases[] = {
        {0x01, false, "FAT12", "", "FAT12", ""},
        {0x04, false, "FAT16", "found FAT 16...", "FAT16", "found FAT 16..."},
        {0x06, false, "FAT16", "found FAT 16...", "FAT16", "found FAT 16..."},
        {0x0E, false, "FAT16", "found FAT 16...", "FAT16", "found FAT 16..."},
        {0x07, false, "NTFS", "found NTFS 1...", "NTFS", "found NTFS..."},
        {0x07, true, "FAT64", "found FAT64...", "FAT64", "found FAT64..."},
        {0x0B, false, "FAT32", "found FAT 32...", "FAT32", "found FAT 32..."},
        {0x0C, false, "FAT32", "found FAT 32...", "FAT32", "found FAT 32..."},
        {0x42, false, "NTFS", "NTFS...", "Unknown", "found UNKNOWN..."},
        {0x83, false, "extX", "found ext2...", "extX", "found extx..."},
        {0xEE, false, "Unknown", "found UNKNOWN...", "Unknown", "found UNKNOWN..."},
    };
    for (const auto& c : cases) {
        for (bool logical : {false, true}) {
            Disk d(4096);
            // The logical entry's first sector 10 is relative to its table at sector 1000, so the
            // volume starts at 1010.
            const std::uint32_t start = logical ? 1010 : 2048;
            if (logical) {
                d.slot(0, 0, 0x05, 1000, 3000);
                d.slot(1000, 0, c.type, 10, 4096);
            } else {
                d.slot(0, 0, c.type, start, 4096);
            }
            // An exFAT boot sector at the volume's start turns type 0x07 into "FAT64" instead of
            // "NTFS".
            if (c.exfatBoot) {
                std::uint8_t* b = d.at(start);
                b[0] = 0xEB, b[1] = 0x76, b[2] = 0x90;
                std::memcpy(b + 3, "EXFAT   ", 8);
            }
            Partition p;
            auto out = d.scan(p);
            ASSERT_EQ(out.size(), 1u) << int(c.type);
            EXPECT_EQ(out[0].fileSystem, logical ? c.logicalKind : c.primaryKind) << int(c.type);
            EXPECT_EQ(p.statusText(), logical ? c.logicalStatus : c.primaryStatus) << int(c.type);
            // 4096 sectors * 512 bytes = 2 MiB, shown as "2   MB".
            EXPECT_EQ(out[0].sizeText, "2   MB");
            EXPECT_EQ(out[0].startSector, start);
        }
    }
}

TEST(PartitionCrafted, ExtendedChainPointingBackToItselfEnds) {
    Disk d(8192);
    d.slot(0, 0, 0x05, 100, 8000);
    // The logical entry starts at 100 + 10 = 110, and the link's offset 0 points back to sector
    // 100.
    d.slot(100, 0, 0x83, 10, 2048);
    d.slot(100, 1, 0x05, 0, 8000);  // the link leads back to this record
    Partition p;
    Recorder rec;
    p.observer = &rec;
    int rc = -1;
    auto out = d.scan(p, &rc);
    // A loop in the chain is not an error: rc stays 0 and only the status text names it.
    EXPECT_EQ(rc, 0);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].fileSystem, "extX");
    EXPECT_EQ(out[0].startSector, 110);
    EXPECT_EQ(p.statusText(), kStatusChainLoop);
}

TEST(PartitionCrafted, ExtendedChainTwoRecordLoopEnds) {
    Disk d(8192);
    d.slot(0, 0, 0x0F, 100, 8000);
    d.slot(100, 0, 0x07, 10, 2048);
    // The link offset 200 is relative to the extended start 100, so the next table is at 300. Its
    // logical entry starts at 310, and its link offset 0 leads back to 100, closing the loop.
    d.slot(100, 1, 0x05, 200, 4000);
    d.slot(300, 0, 0x0C, 10, 4096);
    d.slot(300, 1, 0x05, 0, 4000);  // back to the first record
    Partition p;
    auto out = d.scan(p);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].fileSystem, "NTFS");
    EXPECT_EQ(out[1].fileSystem, "FAT32");
    EXPECT_EQ(out[1].startSector, 310);
    EXPECT_EQ(out[1].sizeText, "2   MB");
    EXPECT_EQ(p.statusText(), kStatusChainLoop);
}

TEST(PartitionCrafted, ExtendedRecordBeyondTheDiskEndsTheChainNotTheScan) {
    Disk d(4096);
    // The extended partition starts at sector 1000000 on a 4096-sector disk, so reading its table
    // fails.
    d.slot(0, 0, 0x05, 1000000, 8000);
    d.slot(0, 1, 0x0C, 2048, 2048);
    Partition p;
    int rc = 0;
    auto out = d.scan(p, &rc);
    EXPECT_NE(rc, 0);           // the failed read is reported
    ASSERT_EQ(out.size(), 1u);  // and the primary after it is still listed
    EXPECT_EQ(out[0].fileSystem, "FAT32");
}

TEST(PartitionCrafted, GptEntryArrayBeyondTheDiskGivesNoEntries) {
    // 5000 lies past the disk, and 4090 leaves only 6 sectors for the array. ~0 / 256 sectors
    // times 512 bytes does not fit in 64 bits.
    for (std::uint64_t lba : {std::uint64_t(5000), std::uint64_t(4090), ~std::uint64_t(0) / 256}) {
        Disk d(4096);
        d.slot(0, 0, 0xEE, 1, 4095);
        // The GPT header sits at LBA 1, with the entry array's LBA at header offset 72.
        std::memcpy(d.at(1), "EFI PART", 8);
        test::put64le(d.bytes, 512 + 72, lba);
        Partition p;
        p.gptFormat = true;
        int rc = -1;
        auto out = d.scan(p, &rc);
        EXPECT_EQ(rc, 0);
        EXPECT_TRUE(out.empty()) << lba;
        EXPECT_EQ(p.statusText(), kStatusGptArrayOutside) << lba;
    }
}

TEST(PartitionCrafted, GptBoxOnAnMbrDiskFindsNothing) {
    Disk d(4096);
    // The disk has an MBR entry but no "EFI PART" header, so a GPT scan finds nothing.
    d.slot(0, 0, 0x07, 2048, 2048);
    Partition p;
    p.gptFormat = true;
    EXPECT_TRUE(d.scan(p).empty());
    EXPECT_EQ(p.statusText(), kStatusNoGptHeader);
}

TEST(PartitionCrafted, GptEntryAtAnUnreadableSectorEndsTheScanWithAnError) {
    // The unreadable entry alone, and after an entry whose first LBA (0x44000000000000) has a
    // byte offset that overflows 64 bits: that one is passed over and the next still read.
    for (const bool hugeFirst : {false, true}) {
        Disk d(4096);
        std::memcpy(d.at(1), "EFI PART", 8);
        test::put64le(d.bytes, 512 + 72, 2);
        // The array LBA is 2, so entries start at byte 1024 and are 128 bytes apart. A non-zero
        // first byte marks an entry as used, and its first and last LBA sit at +32 and +40.
        std::size_t e = 1024;
        if (hugeFirst) {
            d.bytes[e] = 0xAF;
            test::put64le(d.bytes, e + 32, 0x44000000000000ULL);
            test::put64le(d.bytes, e + 40, 0x44000000000100ULL);
            e += 128;
        }
        d.bytes[e] = 0xAF;  // some type GUID
        test::put64le(d.bytes, e + 32, 100000);
        test::put64le(d.bytes, e + 40, 200000);
        Partition p;
        p.gptFormat = true;
        int rc = 0;
        EXPECT_TRUE(d.scan(p, &rc).empty()) << hugeFirst;
        EXPECT_NE(rc, 0) << hugeFirst;
        // Sector 100000 lies past the 4096-sector disk, and the failure is reported at byte 100000
        // * 512 = 51200000.
        EXPECT_EQ(p.failedAtByte(), 100000LL * 512) << hugeFirst;
    }
}

TEST(PartitionCrafted, SweepFindsAVolumeInTheLastPartialMegabyte) {
    // 3 MiB + 7 sectors: the last block is short.
    Disk d(3 * 2048 + 7);
    // The disk has 6151 sectors and the volume starts at 6146. Its 2100 sectors, about 1.03 MiB,
    // reach past the disk's end, and the size still shows as "1   MB".
    d.ntfs(3 * 2048 + 2, 2100);
    Partition p;
    Recorder rec;
    p.observer = &rec;
    int rc = 0;
    auto out = d.scan(p, &rc, true);
    EXPECT_EQ(rc, 1);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].startSector, 3 * 2048 + 2);
    EXPECT_EQ(out[0].sizeText, "1   MB");
    EXPECT_EQ(rec.found.size(), 1u);
    ASSERT_FALSE(rec.positions.empty());
    // Progress still reaches 1000 although the last block is only 7 sectors.
    EXPECT_EQ(rec.positions.back(), 1000);
}

TEST(PartitionCrafted, SweepJumpLandsOnTheFirstSectorAfterTheVolume) {
    // An NTFS volume of 2048 + 1 sectors at 100, a second one right after it at 2149.
    Disk d(8192);
    // The volume spans sectors 100 through 2148, including its backup copy. After skipping it the
    // sweep must land on 100 + 2048 + 1 = 2149 and not report the backup as a volume.
    d.ntfs(100, 2048);
    d.ntfs(100 + 2048, 2048);  // the backup copy
    d.ntfs(2149, 2048);
    Partition p;
    p.skipFoundVolumes = true;
    auto out = d.scan(p, nullptr, true);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].startSector, 100);
    EXPECT_EQ(out[1].startSector, 2149);
    // The second volume found gets device path "1".
    EXPECT_EQ(out[1].devicePath, "1");
}

TEST(PartitionCrafted, SweepHugeNtfsCountJumpsToTheEnd) {
    Disk d(4096);
    // The sector count would take the skip far beyond the 4096-sector disk, so the volume at 3000
    // is never reached and progress ends at 1000.
    d.ntfs(10, 0x7FFFFFFFFFFFFF00ULL / 512);
    d.ntfs(3000, 2048);
    Partition p;
    p.skipFoundVolumes = true;
    Recorder rec;
    p.observer = &rec;
    auto out = d.scan(p, nullptr, true);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].startSector, 10);
    EXPECT_EQ(rec.positions.back(), 1000);
}

TEST(PartitionCrafted, SweepHfsHeaderInTheFirstSectorsIsIgnored) {
    Disk d(4096);
    std::uint8_t* h = d.at(0);
    h[0] = 'H', h[1] = '+', h[2] = 0;
    h[40] = 0, h[41] = 0, h[42] = 0x10, h[43] = 0;  // 4096
    h[44] = 0, h[45] = 0, h[46] = 0x01, h[47] = 0;  // 256 blocks: 1 MiB
    // The HFS+ volume header lies 1024 bytes into its volume, so the copy at sector 1002 gives a
    // volume starting at 1000. The copy at sector 0 is not reported.
    std::memcpy(d.at(1002), h, 512);
    Partition p;
    auto out = d.scan(p, nullptr, true);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].fileSystem, "HFS+");
    EXPECT_EQ(out[0].startSector, 1000);
    // The HFS+ size text has two spaces before MB, unlike the three of the other entries, and is
    // compared verbatim.
    EXPECT_EQ(out[0].sizeText, "1  MB");
}

TEST(PartitionCrafted, SweepStopsWithinOneSector) {
    Disk d(8192);
    d.ntfs(5000, 2048);
    ScanControl control;
    // Stop is requested before the sweep starts, so the volume at 5000 is never found, yet rc is 1
    // and the final status is set.
    control.requestStop();
    Partition p;
    p.control = &control;
    Recorder rec;
    p.observer = &rec;
    int rc = 0;
    auto out = d.scan(p, &rc, true);
    EXPECT_EQ(rc, 1);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(p.statusText(), "Scanned Partitions");
}

TEST(PartitionCrafted, SweepStartAtOrBeyondTheEndExaminesNothing) {
    Disk d(4096);
    d.ntfs(4095, 2048);
    // Starting at 4096 or beyond, 1 << 62 and INT64_MAX included, the NTFS boot sector in the last
    // sector is never examined.
    for (std::int64_t start : {std::int64_t(4096), std::int64_t(1) << 62, INT64_MAX}) {
        Partition p;
        p.customStartSector = start;
        EXPECT_TRUE(d.scan(p, nullptr, true).empty()) << start;
    }
}

TEST(PartitionCrafted, SweepPausedWaitsUntilResumed) {
    Disk d(8192);
    d.ntfs(5000, 2048);
    ScanControl control;
    control.pause();
    struct Signals : ScanObserver {
        std::promise<void> started;
        // volumeFound runs on the worker thread while the main thread reads the count, hence the
        // atomic.
        std::atomic<int> found{0};
        void setStatus(const std::string& t) override {
            // The promise tells the main thread that the sweep has started before it measures the
            // pause.
            if (t == kStatusSweeping) started.set_value();
        }
        void volumeFound(const VolumeEntry&) override { ++found; }
    } signals;
    Partition p;
    p.control = &control;
    p.observer = &signals;
    MemReadSeek r(d.bytes);
    // The worker borrows p, r and signals by reference, and join keeps them alive until the sweep
    // returns.
    std::thread worker([&] { p.sweepSectors(r); });
    // The sweep has begun; unpaused it would pass the volume within microseconds. Paused at
    // its first poll, it finds nothing however long we wait; resume lets it finish.
    signals.started.get_future().wait();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(signals.found.load(), 0) << "the sweep did not wait at its poll";
    control.resume();
    worker.join();
    // After resume the sweep finishes and reports the single volume at 5000.
    EXPECT_EQ(signals.found.load(), 1);
}

}  // namespace
}  // namespace mudlark
