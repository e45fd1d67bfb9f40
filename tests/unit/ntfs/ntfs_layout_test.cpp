// The NTFS decoders on small byte cases: run lists, fix-ups, the boot sector, LZNT1.
#include "fs/ntfs/ntfs_layout.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fs/ntfs/lznt1.h"

using namespace mudlark;
using namespace mudlark::ntfsfmt;

namespace {

struct RunCase {
    const char* what;
    std::vector<std::uint8_t> pairs;
    std::uint64_t vcnCount;
    bool ok;
    std::vector<DataRun> runs;  // lcn, length, sparse
};

}  // namespace

TEST(NtfsRunList, DecodesTheTableOfCases) {
    const std::uint64_t kAll = ~0ULL;
    const RunCase cases[] = {
        {"one run", {0x21, 0x18, 0x34, 0x56, 0x00}, kAll, true, {{0x5634, 24, false}}},
        {"sparse run keeps the running cluster",
         {0x11, 0x10, 0x20, 0x01, 0x08, 0x11, 0x04, 0x10, 0x00},
         kAll,
         true,
         {{0x20, 16, false}, {0, 8, true}, {0x30, 4, false}}},
        {"negative offset moves backwards",
         {0x11, 0x04, 0x40, 0x11, 0x02, 0xF0, 0x00},
         kAll,
         true,
         {{0x40, 4, false}, {0x30, 2, false}}},
        {"cluster numbers beyond 32 bits",
         {0x51, 0x10, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00},
         kAll,
         true,
         {{std::int64_t(1) << 32, 16, false}}},
        {"lengths beyond 32 bits",
         {0x15, 0x00, 0x00, 0x00, 0x00, 0x02, 0x01, 0x00},
         kAll,
         true,
         {{1, std::uint64_t(2) << 32, false}}},
        {"header 0x00 ends the list with bytes left",
         {0x11, 0x01, 0x05, 0x00, 0x11, 0x01, 0x07},
         kAll,
         true,
         {{5, 1, false}}},
        {"runs past the VCN count are cut",
         {0x11, 0x0A, 0x10, 0x11, 0x0A, 0x10, 0x00},
         15,
         false,
         {{0x10, 10, false}, {0x20, 5, false}}},
        {"field size above 8", {0x91, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0x01}, kAll, false, {}},
        {"fields past the end", {0x33, 0x01}, kAll, false, {}},
        {"cluster number below zero", {0x11, 0x01, 0xF0, 0x00}, kAll, false, {}},
        {"length field of size 0", {0x10, 0x05, 0x00}, kAll, false, {}},
    };
    for (const RunCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<DataRun> runs;
        EXPECT_EQ(decodeRunList(Bytes(c.pairs.data(), c.pairs.size()), c.vcnCount, runs), c.ok);
        ASSERT_EQ(runs.size(), c.runs.size());
        for (std::size_t i = 0; i < runs.size(); ++i) {
            EXPECT_EQ(runs[i].lcn, c.runs[i].lcn);
            EXPECT_EQ(runs[i].length, c.runs[i].length);
            EXPECT_EQ(runs[i].sparse, c.runs[i].sparse);
        }
    }
}

namespace {

std::vector<std::uint8_t> recordWithFixups(std::uint16_t usa, std::uint16_t count) {
    std::vector<std::uint8_t> r(1024, 0);
    std::memcpy(r.data(), "FILE", 4);
    r[4] = std::uint8_t(usa), r[5] = std::uint8_t(usa >> 8);
    r[6] = std::uint8_t(count), r[7] = std::uint8_t(count >> 8);
    return r;
}

}  // namespace

TEST(NtfsFixups, RestoresSectorEndsAndReportsTornRecords) {
    // Array at 48 with 3 entries: sequence 0xCDAB, originals 0x1122 and 0x3344.
    auto r = recordWithFixups(48, 3);
    const std::uint8_t arr[] = {0xAB, 0xCD, 0x22, 0x11, 0x44, 0x33};
    std::memcpy(&r[48], arr, sizeof arr);
    r[510] = 0xAB, r[511] = 0xCD, r[1022] = 0xAB, r[1023] = 0xCD;
    auto torn = r;
    EXPECT_TRUE(applyFixups(r));
    EXPECT_EQ(r[510], 0x22);
    EXPECT_EQ(r[511], 0x11);
    EXPECT_EQ(r[1022], 0x44);
    EXPECT_EQ(r[1023], 0x33);

    // A sector end without the sequence number: torn, restored all the same.
    torn[1022] = 0x00;
    EXPECT_FALSE(applyFixups(torn));
    EXPECT_EQ(torn[510], 0x22);
    EXPECT_EQ(torn[1022], 0x44);

    // Entries for strides past the record are ignored.
    auto extra = recordWithFixups(48, 5);
    std::memcpy(&extra[48], arr, sizeof arr);
    extra[510] = 0xAB, extra[511] = 0xCD, extra[1022] = 0xAB, extra[1023] = 0xCD;
    EXPECT_TRUE(applyFixups(extra));
    EXPECT_EQ(extra[1023], 0x33);

    // An array outside the record changes nothing.
    auto outside = recordWithFixups(1020, 3);
    auto before = outside;
    EXPECT_FALSE(applyFixups(outside));
    EXPECT_EQ(outside, before);
}

TEST(NtfsBootSector, Geometry) {
    struct Case {
        std::uint16_t bps;
        std::uint8_t spc;
        std::int8_t recordField;
        std::uint64_t clusterSize;
        std::uint32_t recordSize;
    };
    const Case cases[] = {
        {512, 8, -10, 4096, 1024},         // the usual
        {512, 1, -10, 512, 1024},          // records span two clusters
        {512, 128, -10, 65536, 1024},      // 64 KiB clusters
        {512, 0xF4, -10, 2u << 20, 1024},  // 2^12 sectors: 2 MiB clusters
        {4096, 1, 1, 4096, 4096},          // one cluster per record
        {512, 3, -10, 0, 1024},            // not a power of two: unusable
        {500, 8, -10, 0, 1024},
        {512, 8, -30, 4096, 1024},  // nonsense record size: the usual one
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> s(512, 0);
        std::memcpy(&s[3], "NTFS    ", 8);
        s[11] = std::uint8_t(c.bps), s[12] = std::uint8_t(c.bps >> 8);
        s[13] = c.spc;
        s[40] = 0x00, s[41] = 0x10;  // 4096 sectors
        s[48] = 16;                  // MFT at cluster 16
        s[64] = std::uint8_t(c.recordField);
        BootSector b = parseBootSector(Bytes(s.data(), s.size()));
        SCOPED_TRACE(int(c.spc));
        EXPECT_TRUE(b.signature);
        EXPECT_EQ(b.clusterSize, c.clusterSize);
        EXPECT_EQ(b.recordSize, c.recordSize);
        EXPECT_EQ(b.totalSectors, 4096u);
        EXPECT_EQ(b.mftLcn, 16u);
    }
}

TEST(NtfsAttributes, LettersInTheirOrder) {
    EXPECT_EQ(attributeLetters(0x0823), "-R-H-A-C");
    EXPECT_EQ(attributeLetters(0x4200), "-S-E");
    EXPECT_EQ(attributeLetters(0x10000000), "");
}

TEST(NtfsAttributes, WalkStopsAtBrokenLengths) {
    std::vector<std::uint8_t> r(1024, 0);
    std::memcpy(r.data(), "FILE", 4);
    r[20] = 56;
    auto putAttr = [&](std::size_t off, std::uint32_t type, std::uint32_t len) {
        std::memcpy(&r[off], &type, 4);
        std::memcpy(&r[off + 4], &len, 4);
    };
    // A good resident attribute whose value overruns it, then a length past the record.
    putAttr(56, 0x30, 24);
    r[56 + 16] = 200;  // value length 200 in a 24-byte attribute
    r[56 + 20] = 24;
    putAttr(80, 0x80, 4096);
    AttributeWalker w(r);
    Attribute a;
    ASSERT_TRUE(w.next(a));
    EXPECT_EQ(a.type, 0x30u);
    EXPECT_EQ(a.valueLength, 0u);  // the overrunning value is not offered
    EXPECT_FALSE(w.next(a));

    // Length 0 ends the walk instead of looping on the same attribute.
    putAttr(80, 0x80, 0);
    AttributeWalker w2(r);
    int n = 0;
    while (w2.next(a)) ++n;
    EXPECT_EQ(n, 1);
}

namespace {

std::vector<std::uint8_t> chunk(bool compressed, const std::vector<std::uint8_t>& data) {
    std::uint16_t h = std::uint16_t((data.size() + 2 - 3) | (compressed ? 0xB000 : 0x3000));
    std::vector<std::uint8_t> c(data.size() + 2);
    c[0] = std::uint8_t(h);
    c[1] = std::uint8_t(h >> 8);
    std::copy(data.begin(), data.end(), c.begin() + 2);
    return c;
}

std::string text(const std::vector<std::uint8_t>& out, std::size_t n) {
    return std::string(reinterpret_cast<const char*>(out.data()), n);
}

}  // namespace

TEST(Lznt1, DecodesTheTableOfUnits) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> src;
        std::size_t capacity;
        bool complete;
        std::string out;  // expected prefix
        std::size_t produced;
    };
    std::vector<std::uint8_t> lit{0x00, 'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'};
    std::vector<std::uint8_t> copy{0x08, 'a', 'b', 'c', 0x03, 0x20};  // "abc" + copy(3 back, 6)
    std::vector<std::uint8_t> badRef{0x01, 0x03, 0x20};               // a copy before any byte
    auto two = chunk(true, lit);
    auto second = chunk(true, {0x00, 'X', 'Y'});
    two.insert(two.end(), second.begin(), second.end());
    auto cut = chunk(true, lit);
    cut.resize(cut.size() - 3);
    auto ended = chunk(true, lit);
    ended.push_back(0), ended.push_back(0);  // size field 0: the end of the unit
    ended.push_back(0x41), ended.push_back(0x42);

    const Case cases[] = {
        {"eight literals", chunk(true, lit), 65536, true, "ABCDEFGH", 8},
        {"a copy that overlaps its output", chunk(true, copy), 65536, true, "abcabcabc", 9},
        {"a second chunk starts 4096 bytes on", two, 65536, true, "ABCDEFGH", 4098},
        {"size field 0 ends the unit", ended, 65536, true, "ABCDEFGH", 8},
        {"copy before the first byte", chunk(true, badRef), 65536, false, "", 0},
        {"chunk longer than the input", cut, 65536, false, "", 0},
        {"output full", chunk(true, lit), 5, false, "ABCDE", 5},
        {"fewer than two bytes", {0x05}, 65536, true, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::uint8_t> out(c.capacity, 0xEE);
        Lznt1Result r = lznt1Decompress(Bytes(c.src.data(), c.src.size()), out.data(), c.capacity);
        EXPECT_EQ(r.complete, c.complete);
        EXPECT_EQ(r.produced, c.produced);
        EXPECT_EQ(text(out, c.out.size()), c.out);
    }
    // The padding between chunks is zeros, the second chunk's bytes land at 4096.
    std::vector<std::uint8_t> out(65536);
    lznt1Decompress(Bytes(two.data(), two.size()), out.data(), out.size());
    EXPECT_EQ(out[100], 0);
    EXPECT_EQ(out[4096], 'X');
}

TEST(Lznt1, RawChunksAndTheCompressedBit) {
    // Header 0x3FFF: 4096 bytes stored as they are.
    std::vector<std::uint8_t> raw{0xFF, 0x3F};
    for (int i = 0; i < 4096; ++i) raw.push_back(std::uint8_t(i * 7));
    std::vector<std::uint8_t> out(65536);
    Lznt1Result r = lznt1Decompress(Bytes(raw.data(), raw.size()), out.data(), out.size());
    EXPECT_TRUE(r.complete);
    ASSERT_EQ(r.produced, 4096u);
    EXPECT_EQ(out[4095], std::uint8_t(4095 * 7));
    // Bit 15 set with a full size field: decoded as compressed, so the flag byte is read.
    raw[1] = 0xBF;
    raw[2] = 0x00;  // flag byte: eight literals follow
    r = lznt1Decompress(Bytes(raw.data(), raw.size()), out.data(), out.size());
    EXPECT_EQ(out[0], raw[3]);
}
