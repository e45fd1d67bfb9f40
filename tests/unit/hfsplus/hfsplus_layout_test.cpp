// Decoders of HFS+ structures over small inline byte fixtures: names to NFC, record offset
// tables of hostile nodes, catalog keys whose lengths disagree, volume headers and wrappers.
#include "fs/hfsplus/hfsplus_layout.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fs/hfsplus/hfsplus_names.h"
#include "support/bytes.h"

namespace mudlark::hfsplus {
namespace {

std::vector<std::uint8_t> utf16be(std::u16string_view s) {
    std::vector<std::uint8_t> b;
    for (char16_t c : s) {
        b.push_back(std::uint8_t(c >> 8));
        b.push_back(std::uint8_t(c));
    }
    return b;
}

using mudlark::test::put16be;
using mudlark::test::put32be;

TEST(HfsPlusNames, DecomposedFormsAreShownComposed) {
    struct Case {
        std::u16string in;
        const char* utf8;
    } cases[] = {
        {u"plain.txt", "plain.txt"},
        {u"Cafe\u0301", "Caf\u00e9"},           // e + acute
        {u"A\u030a\u0301", "\u01fa"},           // A + ring + acute: two steps
        {u"o\u0323\u0302", "\u1ed9"},           // below (220) before above (230)
        {u"o\u0302\u0323", "\u1ed9"},           // reordered first
        {u"\u1100\u1161\u11a8", "\uac01"},      // Hangul L V T
        {u"\u30cf\u309a", "\u30d1"},            // katakana ha + handakuten
        {u"e\u0301\u0301", "\u00e9\u0301"},     // second acute has nothing to join
        {u"\u0301x", "\u0301x"},                // leading mark stays
        {u"\xd800z", "\xef\xbf\xbdz"},          // unpaired surrogate
        {u"\xd83d\xde00", "\xf0\x9f\x98\x80"},  // surrogate pair
        {std::u16string(u"\0\0\0\0HFS+ Private Data", 21), "^^^^HFS+ Private Data"},
        {u"\u2126", "\u2126"},  // not decomposed by HFS+: kept
    };
    for (const auto& c : cases) {
        auto b = utf16be(c.in);
        EXPECT_EQ(nameToUtf8(b.data(), c.in.size()), c.utf8) << c.utf8;
    }
}

// A 512-byte leaf node with the given record offsets (record 0 first, then the free space).
std::vector<std::uint8_t> leafNode(const std::vector<std::uint16_t>& offsets) {
    std::vector<std::uint8_t> n(512, 0);
    n[8] = 0xFF;
    n[9] = 1;
    put16be(n, 10, std::uint16_t(offsets.size() - 1));
    for (std::size_t i = 0; i < offsets.size(); ++i) put16be(n, 512 - 2 - 2 * i, offsets[i]);
    return n;
}

TEST(HfsPlusLayout, RecordOffsetsOutsideTheNodeAreRefused) {
    struct Case {
        const char* what;
        std::vector<std::uint16_t> offsets;
        std::size_t valid;
    } cases[] = {
        {"sound", {14, 100, 200}, 2},
        {"first record inside the descriptor", {10, 100, 200}, 0},
        {"offset past the node", {14, 100, 60000}, 1},
        {"offset inside the offset table", {14, 100, 509}, 1},
        {"offsets going backwards", {14, 200, 100}, 1},
        {"two records at one offset", {14, 14, 100}, 0},
    };
    for (const auto& c : cases) {
        auto n = leafNode(c.offsets);
        std::vector<std::uint16_t> out(300);
        EXPECT_EQ(checkedRecordOffsets(n, std::uint16_t(c.offsets.size() - 1), out.data()), c.valid)
            << c.what;
    }
    // A record count whose offset table would not fit in the node.
    auto n = leafNode({14, 100});
    std::vector<std::uint16_t> out(300);
    EXPECT_EQ(checkedRecordOffsets(n, 0xFFFF, out.data()), 0u);
}

// A catalog file record: key (parent, name), then 248 bytes of record data.
std::vector<std::uint8_t> fileRecord(std::uint32_t parent, std::u16string_view name,
                                     std::uint32_t id) {
    std::vector<std::uint8_t> r(8 + 2 * name.size() + 248, 0);
    put16be(r, 0, std::uint16_t(6 + 2 * name.size()));
    put32be(r, 2, parent);
    put16be(r, 6, std::uint16_t(name.size()));
    auto nb = utf16be(name);
    std::memcpy(r.data() + 8, nb.data(), nb.size());
    const std::size_t d = 8 + nb.size();
    put16be(r, d, 2);
    put32be(r, d + 8, id);
    put32be(r, d + 16, 3786000000u);  // contentModDate
    return r;
}

TEST(HfsPlusLayout, CatalogRecordsAreCheckedBeforeUse) {
    auto good = fileRecord(2, u"a.txt", 20);
    auto r = decodeCatalogRecord(good);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->recordType, kFileRecord);
    EXPECT_EQ(r->parentId, 2u);
    EXPECT_EQ(r->catalogId, 20u);
    EXPECT_EQ(r->name.size(), 10u);

    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<Case> bad;
    auto cut = good;
    cut.resize(good.size() - 1);
    bad.push_back({"record data cut short", cut});
    auto longName = good;
    put16be(longName, 6, 300);
    put16be(longName, 0, 6 + 600);
    bad.push_back({"name of 300 units", longName});
    auto mismatch = good;
    put16be(mismatch, 0, 40);  // key length disagrees with the name length
    bad.push_back({"key length against name length", mismatch});
    bad.push_back({"file ID 0", fileRecord(2, u"a", 0)});
    bad.push_back({"special file ID", fileRecord(2, u"a", 5)});
    bad.push_back({"parent 1 for a file", fileRecord(1, u"a", 20)});
    auto thread = good;
    put16be(thread, 18, kFileThread);
    bad.push_back({"thread record", thread});
    for (const auto& c : bad) EXPECT_FALSE(decodeCatalogRecord(c.bytes)) << c.what;
}

std::vector<std::uint8_t> volumeHeader(const char sig[2], std::uint16_t version,
                                       std::uint32_t blockSize) {
    std::vector<std::uint8_t> h(512, 0);
    h[0] = std::uint8_t(sig[0]);
    h[1] = std::uint8_t(sig[1]);
    put16be(h, 2, version);
    put32be(h, 40, blockSize);
    put32be(h, 44, 1000);
    return h;
}

TEST(HfsPlusLayout, VolumeHeaderSignatureAndBlockSize) {
    struct Case {
        const char* sig;
        std::uint16_t version;
        std::uint32_t blockSize;
        HeaderError want;
    } cases[] = {
        {"H+", 4, 4096, HeaderError::None},          {"HX", 5, 512, HeaderError::None},
        {"HX", 5, 65536, HeaderError::None},         {"H+", 5, 4096, HeaderError::Signature},
        {"BD", 4, 4096, HeaderError::Signature},     {"H+", 4, 0, HeaderError::BlockSize},
        {"H+", 4, 1u << 30, HeaderError::BlockSize}, {"H+", 4, 3000, HeaderError::BlockSize},
        {"H+", 4, 256, HeaderError::BlockSize},
    };
    for (const auto& c : cases) {
        HeaderError why = HeaderError::Short;
        auto h = decodeVolumeHeader(volumeHeader(c.sig, c.version, c.blockSize), &why);
        EXPECT_EQ(why, c.want) << c.sig << " " << c.blockSize;
        EXPECT_EQ(h.has_value(), c.want == HeaderError::None);
    }
}

TEST(HfsPlusLayout, WrapperGivesTheEmbeddedVolume) {
    std::vector<std::uint8_t> mdb(512, 0);
    mdb[0] = 'B';
    mdb[1] = 'D';
    put32be(mdb, 0x14, 4096);  // allocation block size
    put16be(mdb, 0x1C, 8);     // first allocation block at sector 8
    mdb[0x7C] = 'H';
    mdb[0x7D] = '+';
    put16be(mdb, 0x7E, 3);    // embedded volume from block 3
    put16be(mdb, 0x80, 100);  // 100 blocks
    auto v = decodeWrapper(mdb);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->offset, 8u * 512 + 3u * 4096);
    EXPECT_EQ(v->size, 100u * 4096);
    put16be(mdb, 0x12, 120);  // the wrapper's own 120 blocks
    EXPECT_EQ(probeVolumeSize(mdb), std::optional<std::uint64_t>(8u * 512 + 120u * 4096));
    mdb[0x7D] = 'X';  // a plain HFS volume: nothing embedded, not ours
    EXPECT_FALSE(decodeWrapper(mdb));
    EXPECT_FALSE(probeVolumeSize(mdb));
    EXPECT_EQ(probeVolumeSize(volumeHeader("HX", 5, 4096)),
              std::optional<std::uint64_t>(1000u * 4096));
}

}  // namespace
}  // namespace mudlark::hfsplus
