// Boot-sector and volume-header identification by the registry's probes, on byte-built
// sectors.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <random>

#include "fs/fat/fat_boot_sector.h"
#include "fs/hfsplus/hfsplus_header.h"
#include "fs/registry.h"
#include "support/bytes.h"

namespace mudlark {
namespace {

using Sector = std::array<std::uint8_t, 512>;

// What the registry makes of one sector: the name it would list ("" for none), the size it
// reads, and how far into its volume the sector lies.
struct Hit {
    std::string kind;
    std::int64_t sizeBytes = 0;
    std::int64_t sectorsIntoVolume = 0;
};
// Runs one sector through identifySector on the given road and keeps three things: the listed
// name, the size read, and the probe's byte offset divided by 512. A header probed 1024 bytes into
// its volume therefore reports 2. When nothing is identified the Hit is left default, with kind
// "", which is what the refusal tests compare against.
Hit classify(Bytes s, ClassifyRoad road) {
    const Identified id = identifySector(s, road);
    if (!id) return {};
    return {id.listName, id.hit.sizeBytes, id.fs->probeOffset / 512};
}

using mudlark::test::put16le;
using mudlark::test::put32be;
using mudlark::test::put32le;
using mudlark::test::put64le;

// FAT16 as mkfs.fat writes it for 32 MiB: 4 sectors per cluster, 64 sectors per FAT.
Sector fat16Sector(const char* oem = "mkfs.fat") {
    // Starts zero-filled, so every field not set below reads as 0. The 32-bit total of 65536
    // sectors at 512 bytes gives the 32 MiB the FAT16 test expects.
    Sector s{};
    s[0] = 0xEB, s[1] = 0x3C, s[2] = 0x90;
    std::memcpy(&s[3], oem, 8);
    put16le(s, 11, 512);
    s[13] = 4;
    put16le(s, 14, 4);
    s[16] = 2;
    put16le(s, 17, 512);
    // The 16-bit total is left at 0, so the 32-bit count at offset 32 supplies the volume size.
    put16le(s, 19, 0);
    s[21] = 0xF8;
    put16le(s, 22, 64);
    put32le(s, 32, 65536);
    s[510] = 0x55, s[511] = 0xAA;
    return s;
}

// FAT32, 64 MiB, one sector per cluster.
Sector fat32Sector() {
    // 32 reserved sectors, two FATs of 1024 sectors each and the root folder at cluster 2; 131072
    // sectors at 512 bytes make 64 MiB.
    Sector s{};
    s[0] = 0xEB, s[1] = 0x58, s[2] = 0x90;
    std::memcpy(&s[3], "MSWIN4.1", 8);
    put16le(s, 11, 512);
    s[13] = 1;
    put16le(s, 14, 32);
    s[16] = 2;
    s[21] = 0xF8;
    put32le(s, 32, 131072);
    put32le(s, 36, 1024);
    put32le(s, 44, 2);
    s[510] = 0x55, s[511] = 0xAA;
    return s;
}

TEST(BootSector, FatRecognisedByStructureWhateverTheOemName) {
    for (const char* oem : {"MSDOS5.0", "MSWIN4.1", "mkfs.fat", "        ", "CANON   "}) {
        const Sector s = fat16Sector(oem);
        const Hit hit = classify(s, ClassifyRoad::Sweep);
        EXPECT_EQ(hit.kind, "FAT16") << oem;
        EXPECT_EQ(hit.sizeBytes, 32 * 1048576) << oem;
        // Both roads must accept the same FAT16 sector whatever its OEM name.
        EXPECT_EQ(classify(s, ClassifyRoad::Table).kind, "FAT16") << oem;
    }
    const Hit f32 = classify(fat32Sector(), ClassifyRoad::Sweep);
    EXPECT_EQ(f32.kind, "FAT32");
    EXPECT_EQ(f32.sizeBytes, 64 * 1048576);
    auto parsed = parseFatBootSector(fat32Sector());
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->rootCluster, 2u);
    // Data starts after 32 reserved sectors and 2 × 1024 FAT sectors, at 2080. With one sector per
    // cluster the count is 131072 − 2080 = 128992.
    EXPECT_EQ(parsed->firstDataSector, 32u + 2 * 1024);
    EXPECT_EQ(parsed->clusterCount, 131072u - 32 - 2048);
}

TEST(BootSector, FatSectorsPerFatOtherThanTheOldFixedValuesAreFine) {
    // 200/256/128 were once the only accepted values: any consistent size must pass.
    for (std::uint32_t spf : {64u, 128u, 200u, 255u, 256u}) {
        Sector s = fat16Sector();
        put16le(s, 22, spf);
        EXPECT_EQ(classify(s, ClassifyRoad::Sweep).kind, "FAT16") << spf;
    }
}

TEST(BootSector, SmallFatIsFat12AndNeverListed) {
    Sector s = fat16Sector();
    // Clearing the 32-bit total makes the 16-bit total at offset 19 the size. Trace: 8192 minus 4
    // reserved, 12 FAT and 32 root-folder sectors leaves 8144 sectors, which is 2036 clusters at 4
    // per cluster.
    put32le(s, 32, 0);
    put16le(s, 19, 8192);  // 4 MiB, 4 sectors per cluster: ~2000 clusters
    put16le(s, 22, 6);
    const Hit hit = classify(s, ClassifyRoad::Sweep);
    // Recognised as FAT12 yet listed as "UNKNOWN" with no size, unlike the damaged sectors below,
    // which give "".
    EXPECT_EQ(hit.kind, "UNKNOWN");
    EXPECT_EQ(hit.sizeBytes, 0);
    EXPECT_EQ(hit.kind, "UNKNOWN");
}

TEST(BootSector, InconsistentFatSectorsAreRefused) {
    struct Case {
        const char* name;
        std::function<void(Sector&)> damage;
    };
    const Case cases[] = {
        {"no jump", [](Sector& s) { s[0] = 0x00; }},
        {"no 0x55AA", [](Sector& s) { s[511] = 0x00; }},
        {"bytes per sector 384", [](Sector& s) { put16le(s, 11, 384); }},
        {"bytes per sector 8192", [](Sector& s) { put16le(s, 11, 8192); }},
        {"sectors per cluster 3", [](Sector& s) { s[13] = 3; }},
        {"sectors per cluster 0", [](Sector& s) { s[13] = 0; }},
        {"no reserved sectors", [](Sector& s) { put16le(s, 14, 0); }},
        {"no FAT", [](Sector& s) { s[16] = 0; }},
        {"five FATs", [](Sector& s) { s[16] = 5; }},
        {"media byte 0x12", [](Sector& s) { s[21] = 0x12; }},
        {"no total sectors", [](Sector& s) { put32le(s, 32, 0); }},
        {"FAT larger than the volume", [](Sector& s) { put16le(s, 22, 40000); }},
    };
    // Each case damages one field of an otherwise valid FAT16 sector, so any refusal comes from
    // that field alone.
    for (const auto& c : cases) {
        Sector s = fat16Sector();
        c.damage(s);
        EXPECT_EQ(classify(s, ClassifyRoad::Sweep).kind, "") << c.name;
    }
    // parseFatBootSector is checked directly because the refusal concerns a FAT32-only rule.
    Sector s = fat32Sector();
    put16le(s, 17, 512);  // FAT32 has no fixed root folder
    EXPECT_FALSE(parseFatBootSector(s)) << "FAT32 with root entries";
}

TEST(BootSector, NtfsNeedsItsOemNameOnlyOnTheSweep) {
    Sector s{};
    s[0] = 0xEB, s[1] = 0x52, s[2] = 0x90;
    std::memcpy(&s[3], "NTFS    ", 8);
    put16le(s, 11, 512);
    // 64-bit sector count at offset 40; 204799 × 512 is the size the sweep must report.
    put64le(s, 40, 204799);
    Hit hit = classify(s, ClassifyRoad::Sweep);
    EXPECT_EQ(hit.kind, "NTFS");
    EXPECT_EQ(hit.sizeBytes, 204799LL * 512);
    // Overwrites only the first four OEM bytes: the sweep then refuses the sector while the table
    // road still accepts it.
    std::memcpy(&s[3], "XXXX", 4);
    EXPECT_EQ(classify(s, ClassifyRoad::Sweep).kind, "");
    EXPECT_EQ(classify(s, ClassifyRoad::Table).kind, "NTFS");
    // With 4096 bytes per sector even the table road refuses this sector.
    put16le(s, 11, 4096);
    EXPECT_EQ(classify(s, ClassifyRoad::Table).kind, "");
    // A negative or overflowing count never gives a usable size.
    std::memcpy(&s[3], "NTFS", 4);
    put16le(s, 11, 512);
    // As a signed count this is negative, and the next value times 512 overflows int64; both must
    // leave sizeBytes at 0.
    put64le(s, 40, 0x8000000000000000ULL);
    EXPECT_EQ(classify(s, ClassifyRoad::Sweep).sizeBytes, 0);
    put64le(s, 40, 0x7FFFFFFFFFFFFFFFULL);
    EXPECT_EQ(classify(s, ClassifyRoad::Sweep).sizeBytes, 0);
}

TEST(BootSector, ExfatSizeUsesItsSectorSize) {
    Sector s{};
    s[0] = 0xEB, s[1] = 0x76, s[2] = 0x90;
    std::memcpy(&s[3], "EXFAT   ", 8);
    // Volume length in sectors at offset 72, sector-size shift at offset 108. 65536 × 2^9 is 32
    // MiB; with shift 12, 65536 × 4096 is 256 MiB.
    put64le(s, 72, 65536);
    s[108] = 9;
    Hit hit = classify(s, ClassifyRoad::Sweep);
    EXPECT_EQ(hit.kind, "FAT64");
    EXPECT_EQ(hit.kind, "FAT64");
    EXPECT_EQ(hit.sizeBytes, 32 * 1048576);
    s[108] = 12;
    EXPECT_EQ(classify(s, ClassifyRoad::Sweep).sizeBytes, 256 * 1048576);
    s[1] = 0x52;  // wrong jump offset for exFAT
    EXPECT_EQ(classify(s, ClassifyRoad::Sweep).kind, "");
}

TEST(BootSector, HfsPlusHeaderOnTheSweepOnly) {
    Sector s{};
    // Signature and version, then big-endian block size and block count: 4096 × 2560 bytes = 10
    // MiB.
    s[0] = 'H', s[1] = '+', s[2] = 0x00, s[3] = 0x04;
    put32be(s, 40, 4096);
    put32be(s, 44, 2560);  // 10 MiB
    Hit hit = classify(s, ClassifyRoad::Sweep);
    EXPECT_EQ(hit.kind, "HFS+");
    EXPECT_EQ(hit.sizeBytes, 10 * 1048576);
    // The header is probed 1024 bytes into its volume, so the hit lies two sectors in.
    EXPECT_EQ(hit.sectorsIntoVolume, 2);
    EXPECT_EQ(classify(s, ClassifyRoad::Table).kind, "");
    put32be(s, 40, 3000);  // not a power of two
    EXPECT_EQ(hfsPlusVolumeBytes(s), 0u);
    s[1] = 'X';
    EXPECT_FALSE(isHfsPlusHeader(s));
}

TEST(BootSector, NoFalseHitsInOrdinaryData) {
    // Random bytes whose sectors begin like a boot sector, with the 0x55AA mark: the
    // structural tests still refuse them.
    std::mt19937_64 rng(12345);
    int hits = 0;
    for (int n = 0; n < 200000; ++n) {
        Sector s;
        for (auto& b : s) b = std::uint8_t(rng());
        // Every third sector begins with 0xE9 and the rest with 0xEB, so both jump forms are
        // tried.
        s[0] = (n % 3 == 0) ? 0xE9 : 0xEB;
        s[510] = 0x55, s[511] = 0xAA;
        const std::string kind = classify(s, ClassifyRoad::Sweep).kind;
        // Only FAT16 and FAT32 results count as false hits here.
        if (kind == "FAT16" || kind == "FAT32") ++hits;
    }
    EXPECT_EQ(hits, 0);
}

}  // namespace
}  // namespace mudlark
