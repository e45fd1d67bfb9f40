// exFAT structures decoded from small byte fixtures: boot-sector fields and their limits,
// entry sets (counts, name lengths, buffer ends, deleted sets overwritten in part), the
// sweep's test of a slot, and time stamps with their UTC offset and 10 ms part.
#include "fs/fat/exfat_layout.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "support/bytes.h"

using namespace mudlark;

namespace {

using mudlark::test::put16le;
using mudlark::test::put32le;
using mudlark::test::put64le;

// 512-byte sectors, 128 KiB clusters, FAT at sector 2048, heap at 4096, root cluster 5.
std::array<std::uint8_t, 512> bootSector() {
    std::array<std::uint8_t, 512> s{};
    s[0] = 0xEB;
    s[1] = 0x76;
    s[2] = 0x90;
    std::memcpy(&s[3], "EXFAT   ", 8);
    put64le(&s[72], 1 << 20);  // volume length: 512 MiB
    put32le(&s[80], 2048);
    put32le(&s[84], 64);
    put32le(&s[88], 4096);
    put32le(&s[92], 4000);
    put32le(&s[96], 5);
    s[108] = 9;
    s[109] = 8;
    s[110] = 1;
    s[510] = 0x55;
    s[511] = 0xAA;
    return s;
}

TEST(ExFatBoot, GeometryFromTheShiftsAndOffsets) {
    auto s = bootSector();
    ExFatBoot b = decodeExFatBoot(Bytes(s.data(), s.size()));
    ASSERT_EQ(b.status, ExFatBootStatus::Ok) << b.problem;
    EXPECT_EQ(b.geometry.bytesPerSector(), 512u);
    EXPECT_EQ(b.geometry.bytesPerCluster(), 131072u);
    EXPECT_EQ(b.geometry.fatStart, 1048576u);
    EXPECT_EQ(b.geometry.heapStart, 2097152u);
    EXPECT_EQ(b.geometry.clusterPosition(b.geometry.rootCluster), 2490368u);
}

TEST(ExFatBoot, ImpossibleFieldsAreNamedNotUsed) {
    struct Case {
        const char* what;
        std::size_t offset;
        int width;
        std::uint64_t value;
        const char* mentions;
    };
    const Case cases[] = {
        {"sector shift below 9", 108, 1, 8, "bytes-per-sector shift"},
        {"sector shift above 12", 108, 1, 13, "bytes-per-sector shift"},
        {"clusters above 32 MiB", 109, 1, 17, "sectors-per-cluster shift"},
        {"root cluster 1", 96, 4, 1, "root cluster"},
        {"root cluster past the heap", 96, 4, 4002, "root cluster"},
        {"cluster count past the volume", 92, 4, 0xFFFFFFF0u, "cluster count"},
        {"FAT outside the volume", 80, 4, 0xFFFFFF00u, "FAT offset"},
        {"heap outside the volume", 88, 4, 0xFFFFFF00u, "cluster heap offset"},
        {"no volume length", 72, 8, 0, "volume length"},
        {"three FATs", 110, 1, 3, "number of FATs"},
    };
    for (const Case& c : cases) {
        auto s = bootSector();
        for (int i = 0; i < c.width; ++i)
            s[c.offset + std::size_t(i)] = std::uint8_t(c.value >> (8 * i));
        ExFatBoot b = decodeExFatBoot(Bytes(s.data(), s.size()));
        EXPECT_EQ(b.status, ExFatBootStatus::BadField) << c.what;
        EXPECT_NE(b.problem.find(c.mentions), std::string::npos) << c.what << ": " << b.problem;
    }
    auto s = bootSector();
    s[3] = 'N';
    EXPECT_EQ(decodeExFatBoot(Bytes(s.data(), s.size())).status, ExFatBootStatus::NotExFat);
}

// A directory buffer built slot by slot.
struct Dir {
    std::vector<std::uint8_t> bytes;
    std::uint8_t* slot(std::size_t i) {
        if (bytes.size() < 32 * (i + 1)) bytes.resize(32 * (i + 1), 0);
        return &bytes[32 * i];
    }
    // A file entry set at slot i: file, stream, then name entries of `name` (15 units each).
    void set(std::size_t i, const std::u16string& name, bool deleted = false,
             int secondaryCount = -1, std::uint16_t attributes = 0x20) {
        const std::size_t names = (name.size() + 14) / 15;
        std::uint8_t* f = slot(i);
        f[0] = deleted ? 0x05 : 0x85;
        f[1] = std::uint8_t(secondaryCount >= 0 ? secondaryCount : int(1 + names));
        put16le(f + 4, attributes);
        std::uint8_t* s = slot(i + 1);
        s[0] = deleted ? 0x40 : 0xC0;
        s[1] = 1;
        s[3] = std::uint8_t(name.size());
        put64le(s + 8, 100);
        put32le(s + 20, 7);
        put64le(s + 24, 100);
        for (std::size_t k = 0; k < names; ++k) {
            std::uint8_t* n = slot(i + 2 + k);
            n[0] = deleted ? 0x41 : 0xC1;
            for (std::size_t u = 0; u < 15 && 15 * k + u < name.size(); ++u)
                put16le(n + 2 + 2 * u, name[15 * k + u]);
        }
    }
    Bytes view() const { return Bytes(bytes.data(), bytes.size()); }
};

TEST(ExFatEntrySet, NameIsCutAtNameLengthAndTheCountIsKept) {
    // A 20-character name over two name entries.
    Dir d;
    d.set(0, u"twenty characters!!!");
    ExFatEntry e;
    std::u16string name;
    std::size_t slots = 0;
    ASSERT_TRUE(decodeEntrySet(d.view(), 0, e, name, slots));
    EXPECT_EQ(name, u"twenty characters!!!");
    EXPECT_EQ(slots, 4u);
    EXPECT_EQ(e.firstCluster, 7u);
    EXPECT_EQ(e.dataLength, 100u);

    // A later set reused the slots of a longer deleted name: its leftover name entries
    // (still typed 0x41 after the live set) never join the live name.
    Dir g;
    g.set(0, u"an old name that was much longer than the new one", true);
    g.set(0, u"new.txt");
    ASSERT_TRUE(decodeEntrySet(g.view(), 0, e, name, slots));
    EXPECT_EQ(name, u"new.txt");
    EXPECT_EQ(slots, 3u);

    // NameLength shorter than the name entries hold.
    Dir h;
    h.set(0, u"abcdefghij");
    h.slot(1)[3] = 4;
    ASSERT_TRUE(decodeEntrySet(h.view(), 0, e, name, slots));
    EXPECT_EQ(name, u"abcd");
}

TEST(ExFatEntrySet, NothingIsReadPastTheBufferOrIntoALaterSet) {
    // The set claims 3 secondaries but the buffer ends after the stream extension.
    Dir d;
    d.set(0, u"cut off at the end of the buffer");
    d.bytes.resize(64);
    ExFatEntry e;
    std::u16string name;
    std::size_t slots = 0;
    ASSERT_TRUE(decodeEntrySet(d.view(), 0, e, name, slots));
    EXPECT_EQ(slots, 2u);
    EXPECT_TRUE(name.empty());

    // A deleted set whose tail was taken by a live set ends where the live set begins.
    Dir g;
    g.set(0, u"deleted long name, over three entries.", true);  // 5 slots
    g.set(3, u"live.txt");
    ASSERT_TRUE(decodeEntrySet(g.view(), 0, e, name, slots));
    EXPECT_EQ(slots, 3u);
    EXPECT_EQ(name, u"deleted long na");
    ASSERT_TRUE(decodeEntrySet(g.view(), 32 * slots, e, name, slots));
    EXPECT_EQ(name, u"live.txt");

    // A damaged SecondaryCount does not swallow the next file entry.
    Dir h;
    h.set(0, u"one.txt", false, 200);
    h.set(3, u"two.txt");
    ASSERT_TRUE(decodeEntrySet(h.view(), 0, e, name, slots));
    EXPECT_EQ(slots, 3u);
}

TEST(ExFatSweep, AcceptsAttributeBitsAndNeedsTheNameEntries) {
    struct Case {
        std::uint16_t attributes;
        bool found;
    };
    const Case cases[] = {{0x00, true}, {0x01, true},  {0x10, true},  {0x16, true},   {0x21, true},
                          {0x37, true}, {0x08, false}, {0x40, false}, {0x0100, false}};
    for (const Case& c : cases) {
        Dir d;
        d.set(0, u"name.txt", false, -1, c.attributes);
        EXPECT_EQ(sweepEntrySet(d.view(), 0) != 0, c.found) << std::hex << c.attributes;
    }
    // NameLength 16 needs two name entries.
    Dir two;
    two.set(0, u"sixteen chars!!!");
    EXPECT_EQ(sweepEntrySet(two.view(), 0), 4u);
    two.bytes.resize(96);
    EXPECT_EQ(sweepEntrySet(two.view(), 0), 0u);
    // NameLength 0: no candidate.
    Dir none;
    none.set(0, u"x");
    none.slot(1)[3] = 0;
    EXPECT_EQ(sweepEntrySet(none.view(), 0), 0u);
    // A stream extension with a reserved field set is no stream extension.
    Dir bad;
    bad.set(0, u"x");
    bad.slot(1)[17] = 1;
    EXPECT_EQ(sweepEntrySet(bad.view(), 0), 0u);
}

TEST(ExFatTime, OffsetAndTenMillisecondsMakeTheRealMoment) {
    // 0x4A217B2C: 2017-01-01 15:25:24 in the stamp's own fields.
    const std::uint32_t stamp = 0x4A217B2C;
    const std::int64_t fields = 1483284324;  // 2017-01-01T15:25:24Z
    struct Case {
        std::uint8_t tenMs, offset;
        std::int64_t sec;
        std::uint32_t nsec;
    };
    const Case cases[] = {
        {0, 0x00, fields, 0},                 // no valid offset: the fields as they are
        {0, 0x80, fields, 0},                 // UTC
        {0, 0x80 | 0x16, fields - 19800, 0},  // +05:30
        {0, 0x80 | 0x7C, fields + 3600, 0},   // -01:00
        {137, 0x80, fields + 1, 370000000},   // 1.37 s past the two-second field
        {250, 0x80, fields, 0},               // an impossible 10 ms count is ignored
    };
    for (const Case& c : cases) {
        auto t = exFatTime(stamp, c.tenMs, c.offset);
        ASSERT_TRUE(t.has_value());
        EXPECT_EQ(t->sec, c.sec) << int(c.tenMs) << " " << int(c.offset);
        EXPECT_EQ(t->nsec, c.nsec);
    }
    EXPECT_FALSE(exFatTime(0, 0, 0x80).has_value());
    EXPECT_EQ(exFatTimeText(stamp, 0), "01/01/2017  03:25 PM");
}

}  // namespace
