// The carving engine on small crafted regions: how lengths are found, where the search
// resumes, matching rules, block edges, free-space ranges and stop.
#include "raw/carver.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

namespace {

using namespace mudlark;

// Appends each byte to the fixed signature arrays, growing startLength and endLength. An empty end
// list leaves endLength 0, which defines a type without an end signature.
SignatureRecord makeDef(std::vector<std::uint8_t> start, std::vector<std::uint8_t> end = {},
                        std::int64_t approx = 0, const char* ext = "bin") {
    SignatureRecord r;
    r.extension = ext;
    r.extensionLength = std::uint8_t(std::strlen(ext));
    for (auto b : start) r.startSignature[r.startLength++] = b;
    for (auto b : end) r.endSignature[r.endLength++] = b;
    r.approximateSize = approx;
    r.category = "Test";
    return r;
}

// A region of pseudo-random bytes whose sector starts hold no signature used below.
struct Region {
    std::vector<std::uint8_t> bytes;
    explicit Region(std::size_t n, unsigned seed = 1) : bytes(n) {
        std::mt19937 rng(seed);
        for (auto& b : bytes) b = std::uint8_t(rng() & 0x7F);  // never 0xAB, 0xC0, 0xEE, 0xFF
    }
    // Copies data over the region at byte offset at; callers keep at + size inside the region.
    void put(std::size_t at, std::vector<std::uint8_t> data) {
        std::memcpy(bytes.data() + at, data.data(), data.size());
    }
    // The reader zero-fills its buffer first, copies what lies inside the region, and returns
    // false when the read runs past the end. A short tail therefore still reads as zeros.
    RegionRead reader() {
        return [this](std::uint64_t off, void* dst, std::size_t n) {
            std::memset(dst, 0, n);
            if (off >= bytes.size()) return false;
            const std::size_t k = std::min<std::size_t>(n, bytes.size() - off);
            std::memcpy(dst, bytes.data() + off, k);
            return k == n;
        };
    }
};

// Runs one engine over the whole region with these definitions, using a local ScanControl when
// none is given, and returns what it found.
std::vector<CarvedFile> carve(Region& region, std::vector<SignatureRecord> defs,
                              CarveOptions opts = {}, ScanControl* control = nullptr) {
    myJpg engine(std::move(defs));
    ScanControl own;
    RegionRead read = region.reader();
    engine.carve(read, region.bytes.size(), opts, nullObserver(), control ? *control : own);
    return engine.found();
}

// Every byte here is above 0x7F, which the region's filler never produces.
const std::vector<std::uint8_t> kStart = {0xAB, 0xCD, 0xEF}, kEnd = {0xEE, 0xDD};

TEST(Carver, EndSignatureIsSearchedByteByByteAndCountedOnce) {
    Region r(64 * 1024);
    r.put(0, kStart);
    r.put(8192 + 37, kEnd);  // not at a sector start
    // The end lies 37 bytes into a sector, so a search that checked only sector starts would miss
    // it.
    auto files = carve(r, {makeDef(kStart, kEnd)});
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].start, 0);
    EXPECT_EQ(files[0].length, 8192 + 37 + 2) << "end position - start + end length";
    EXPECT_TRUE(files[0].whole);
    EXPECT_EQ(files[0].name, "0 .bin");
    EXPECT_EQ(files[0].category, "Test");
}

TEST(Carver, ResumesAtTheNextSectorSoBackToBackFilesAreFound) {
    Region r(64 * 1024);
    r.put(0, kStart);
    r.put(100, kEnd);
    // The first file ends at 102, inside sector 0, so the search resumes at 512. The second file's
    // length is 700 + 2 − 512 = 190.
    r.put(512, kStart);  // right after the first file's sector
    r.put(700, kEnd);
    auto files = carve(r, {makeDef(kStart, kEnd)});
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].length, 102);
    EXPECT_EQ(files[1].start, 512);
    EXPECT_EQ(files[1].length, 190);
}

TEST(Carver, AnOpenFileEndsWhereTheNextHeaderBeginsOrAtItsApproximateSize) {
    Region r(64 * 1024);
    r.put(0, kStart);     // no end before the next header of its type
    r.put(4096, kStart);  // ends at 8192 + 2
    r.put(8192, kEnd);
    r.put(20480, kStart);  // never ends: approximate size
    auto files = carve(r, {makeDef(kStart, kEnd, 10000)});
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[0].start, 0);
    // The first header has no end before the next header of its type at 4096, so it is cut there
    // at 4096 bytes and marked not whole.
    EXPECT_EQ(files[0].length, 4096);
    EXPECT_FALSE(files[0].whole);
    EXPECT_EQ(files[1].start, 4096);
    EXPECT_EQ(files[1].length, 4096 + 2);
    EXPECT_TRUE(files[1].whole);
    EXPECT_EQ(files[2].start, 20480);
    EXPECT_EQ(files[2].length, 10000) << "the approximate size bounds an open file";

    // Without an approximate size an end that never comes gives no file at the end.
    Region q(16 * 1024);
    q.put(0, kStart);
    EXPECT_TRUE(carve(q, {makeDef(kStart, kEnd)}).empty());
}

TEST(Carver, SizeFieldsOfEveryWidthWithAndWithoutTheHeader) {
    // The field is little-endian at offset 6, in widths from 1 to 8 bytes. When the value excludes
    // the header, the 16-byte headerSize is added: 70000 + 16 = 70016. A value of 0, or one above
    // the 1 MiB approximate size, yields no file.
    struct Case {
        int width;
        bool includes;
        std::uint64_t value;
        std::int64_t expect;  // 0: no file
    } cases[] = {{1, true, 200, 200},    {2, true, 3000, 3000}, {3, false, 70000, 70016},
                 {4, true, 1000, 1000},  {8, true, 5000, 5000}, {4, true, 0, 0},
                 {4, true, 1u << 30, 0},  // beyond the approximate size: not this type
                 {5, false, 9000, 9016}};
    for (const Case& c : cases) {
        Region r(256 * 1024);
        r.put(1024, kStart);
        std::vector<std::uint8_t> field(std::size_t(c.width));
        // Writes the value least significant byte first.
        for (int i = 0; i < c.width; ++i) field[std::size_t(i)] = std::uint8_t(c.value >> (8 * i));
        r.put(1024 + 6, field);
        SignatureRecord d = makeDef(kStart, {}, 1 << 20);
        d.sizeFieldOffset = 6;
        d.sizeFieldWidth = c.width;
        d.headerSize = 16;
        d.sizeIncludesHeader = c.includes;
        auto files = carve(r, {d});
        if (c.expect == 0) {
            EXPECT_TRUE(files.empty()) << c.width << " " << c.value;
            continue;
        }
        ASSERT_EQ(files.size(), 1u) << c.width;
        EXPECT_EQ(files[0].start, 1024);
        EXPECT_EQ(files[0].length, c.expect) << c.width;
        EXPECT_TRUE(files[0].whole);
    }
}

TEST(Carver, SearchResumesAfterASizedFileRoundedUpToASector) {
    Region r(64 * 1024);
    SignatureRecord d = makeDef(kStart, {}, 1 << 20);
    d.sizeFieldOffset = 4;
    d.sizeFieldWidth = 2;
    d.sizeIncludesHeader = true;
    r.put(0, kStart);
    // 0x0410 is 1040 bytes, ending at byte 1039 inside sector 2 (1024..1535). So the header at
    // 1024 is skipped and the search resumes at 1536.
    r.put(4, {0x10, 0x04});  // 1040 bytes: ends inside sector 2
    r.put(1024, kStart);     // inside the file: skipped
    r.put(1536, kStart);     // first sector after it
    // The second file's field reads 0x0200, 512 bytes.
    r.put(1540, {0x00, 0x02});
    auto files = carve(r, {d});
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[1].start, 1536);
    EXPECT_EQ(files[1].length, 512);
}

TEST(Carver, MatchingRules) {
    Region r(64 * 1024);
    r.put(0, {0xAB, 0x11, 0x22, 0x33});
    r.put(1024, {0xC0});
    // The wildcard byte matches anything; the first definition loaded wins on equal starts;
    // a one-byte signature never matches.
    SignatureRecord wild = makeDef({0xAB, 0x2A, 0x22}, {}, 100, "wld");
    SignatureRecord same = makeDef({0xAB, 0x2A, 0x22}, {}, 100, "two");
    SignatureRecord one = makeDef({0xC0}, {}, 100, "one");
    // With no end signature the length is the approximate size, 100. wild is loaded before same,
    // so its extension is reported; the one-byte 0xC0 definition yields nothing.
    auto files = carve(r, {one, wild, same});
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].extension, "wld");
    EXPECT_EQ(files[0].length, 100);
}

TEST(Carver, HeadersAtBlockEdgesAndInTheLastPartialBlock) {
    const std::size_t MiB = 1 << 20;
    Region r(2 * MiB + 3000);
    // MiB − 512 is the last sector of the first block and MiB the first of the second; 2 MiB + 512
    // lies in the 3000-byte partial block at the end.
    const std::vector<std::size_t> starts = {MiB - 512, MiB, 2 * MiB + 512};
    for (std::size_t s : starts) {
        r.put(s, kStart);
        r.put(s + 300, kEnd);
    }
    CarveOptions opts;
    opts.blockBytes = MiB;
    auto files = carve(r, {makeDef(kStart, kEnd)}, opts);
    ASSERT_EQ(files.size(), starts.size());
    for (std::size_t i = 0; i < starts.size(); ++i) {
        EXPECT_EQ(files[i].start, std::int64_t(starts[i]));
        // Each end sits 300 bytes after its start, so every length is 300 + 2.
        EXPECT_EQ(files[i].length, 302);
    }

    // A file whose end lies in the next block; and unaligned starts with anyOffset.
    Region q(3 * MiB);
    // The start, MiB − 993, is not on a sector boundary, and the end lies 5000 bytes into the next
    // block. Length: 993 + 5000 + 2 = 5995.
    q.put(MiB - 1000 + 7, kStart);
    q.put(MiB + 5000, kEnd);
    opts.anyOffset = true;
    files = carve(q, {makeDef(kStart, kEnd)}, opts);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].start, std::int64_t(MiB - 1000 + 7));
    EXPECT_EQ(files[0].length, std::int64_t(1000 - 7 + 5000 + 2));
    opts.anyOffset = false;
    EXPECT_TRUE(carve(q, {makeDef(kStart, kEnd)}, opts).empty()) << "not at a sector start";
}

TEST(Carver, FreeSpaceRangesLimitWhereHeadersMayStart) {
    Region r(64 * 1024);
    for (std::size_t s : {4096u, 16384u, 32768u}) {
        r.put(s, kStart);
        r.put(s + 1000, kEnd);
    }
    CarveOptions opts;
    // Each range is {offset, length}: 16384 lies in 16000..18000 and 32768 in 32768..36864. 4096
    // lies in neither range and is skipped; the range at 1 GiB lies past the region.
    opts.ranges = {{32768, 4096}, {16000, 2000}, {1 << 30, 10}};  // unsorted, one outside
    auto files = carve(r, {makeDef(kStart, kEnd)}, opts);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].start, 16384);
    EXPECT_EQ(files[1].start, 32768);
    EXPECT_EQ(files[1].length, 1002) << "the end may lie outside the free range";
}

TEST(Carver, StopKeepsWhatWasFound) {
    Region r(8 << 20);
    r.put(0, kStart);
    r.put(100, kEnd);
    r.put(6 << 20, kStart);
    r.put((6 << 20) + 100, kEnd);
    ScanControl control;
    myJpg engine({makeDef(kStart, kEnd)});
    // The first file found requests a stop, so the header at 6 MiB, in a later 1 MiB block, is
    // never reached.
    engine.onFound = [&](const CarvedFile&) { control.requestStop(); };
    RegionRead read = r.reader();
    CarveOptions opts;
    opts.blockBytes = 1 << 20;
    const CarveStats stats = engine.carve(read, r.bytes.size(), opts, nullObserver(), control);
    // The stats report the stop, and the file found before it stays in found().
    EXPECT_TRUE(stats.stopped);
    ASSERT_EQ(engine.found().size(), 1u);
    EXPECT_EQ(engine.found()[0].length, 102);
}

}  // namespace
