// The byte-order helpers the hand-built sectors of the other tests rely on: the bytes each
// width and order writes, reading them back from every container, and fields that do not fit.
#include <gtest/gtest.h>

#include <array>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/bytes.h"

namespace mudlark::test {
namespace {

using Image = std::vector<std::uint8_t>;

TEST(SupportBytes, EachWidthAndOrderWritesItsBytesAndReadsThemBack) {
    struct Case {
        const char* name;
        void (*put)(Image&, std::size_t, std::uint64_t);
        std::uint64_t (*get)(const Image&, std::size_t);
        Image bytes;  // what lands at offset 1 for 0x0123456789ABCDEF cut to the width
    };
    const Case cases[] = {
        {"16le",
         [](Image& b, std::size_t at, std::uint64_t v) { put16le(b, at, std::uint16_t(v)); },
         [](const Image& b, std::size_t at) -> std::uint64_t { return get16le(b, at); },
         {0xEF, 0xCD}},
        {"32le",
         [](Image& b, std::size_t at, std::uint64_t v) { put32le(b, at, std::uint32_t(v)); },
         [](const Image& b, std::size_t at) -> std::uint64_t { return get32le(b, at); },
         {0xEF, 0xCD, 0xAB, 0x89}},
        {"64le",
         [](Image& b, std::size_t at, std::uint64_t v) { put64le(b, at, v); },
         [](const Image& b, std::size_t at) -> std::uint64_t { return get64le(b, at); },
         {0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x01}},
        {"16be",
         [](Image& b, std::size_t at, std::uint64_t v) { put16be(b, at, std::uint16_t(v)); },
         [](const Image& b, std::size_t at) -> std::uint64_t { return get16be(b, at); },
         {0xCD, 0xEF}},
        {"32be",
         [](Image& b, std::size_t at, std::uint64_t v) { put32be(b, at, std::uint32_t(v)); },
         [](const Image& b, std::size_t at) -> std::uint64_t { return get32be(b, at); },
         {0x89, 0xAB, 0xCD, 0xEF}},
        {"64be",
         [](Image& b, std::size_t at, std::uint64_t v) { put64be(b, at, v); },
         [](const Image& b, std::size_t at) -> std::uint64_t { return get64be(b, at); },
         {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}},
    };
    const std::uint64_t value = 0x0123456789ABCDEFull;
    for (const Case& c : cases) {
        const std::size_t width = c.bytes.size();
        Image b(width + 2, 0x55);
        c.put(b, 1, value);
        Image expected(width + 2, 0x55);  // the neighbours are left alone
        std::copy(c.bytes.begin(), c.bytes.end(), expected.begin() + 1);
        EXPECT_EQ(b, expected) << c.name;
        const std::uint64_t mask = width == 8 ? ~0ull : (1ull << (8 * width)) - 1;
        EXPECT_EQ(c.get(b, 1), value & mask) << c.name;
        EXPECT_THROW(c.put(b, 3, value), std::out_of_range) << c.name;
        EXPECT_THROW(c.get(b, 3), std::out_of_range) << c.name;
        EXPECT_EQ(b, expected) << c.name << ": a field that does not fit writes nothing";
    }
}

TEST(SupportBytes, PointerArrayAndStringFormsAgree) {
    std::array<std::uint8_t, 8> a{};
    put32le(a, 4, 0xA1B2C3D4u);
    EXPECT_EQ(get32le(&a[4]), 0xA1B2C3D4u);
    put16be(&a[0], 0xBEEF);
    EXPECT_EQ(get16be(a, 0), 0xBEEF);

    // Bytes read from a file arrive as a std::string; its chars above 0x7F are not negative.
    const std::string s("\x00\xF0\xFF\x80\x7F", 5);
    EXPECT_EQ(get32le(s, 1), 0x7F80FFF0u);
    EXPECT_EQ(get32be(s, 0), 0x00F0FF80u);
    EXPECT_THROW(get32le(s, 2), std::out_of_range);
}

}  // namespace
}  // namespace mudlark::test
