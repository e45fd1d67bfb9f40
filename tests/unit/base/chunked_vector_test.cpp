#include "base/chunked_vector.h"

#include <gtest/gtest.h>

#include <string>

using namespace mudlark;

TEST(ChunkedVector, ElementsKeepTheirPlaceAcrossChunks) {
    ChunkedVector<std::uint32_t, 4> v;  // chunks of 16
    const std::uint32_t* first = nullptr;
    for (std::uint32_t i = 0; i < 100; ++i) {
        v.push_back(i * 3);
        if (i == 0) first = &v[0];
    }
    ASSERT_EQ(v.size(), 100u);
    EXPECT_EQ(&v[0], first);  // growing never moves what is stored
    for (std::uint32_t i = 0; i < 100; ++i) ASSERT_EQ(v[i], i * 3);
    EXPECT_EQ(v.back(), 99u * 3);
    v.clear();
    v.emplace_back() = 7;
    EXPECT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0], 7u);
}

TEST(NameStore, NamesNeverStraddleChunksAndForeignOffsetsReadEmpty) {
    NameStore s;
    std::uint32_t a = 0, b = 0, c = 0;
    ASSERT_TRUE(s.add("first", a));
    // Fill the first chunk to 3 bytes short of its end: the next name starts a new chunk.
    std::uint32_t filler = 0;
    ASSERT_TRUE(s.add(std::string(NameStore::kChunk - 5 - 3, 'x'), filler));
    ASSERT_TRUE(s.add("second", b));
    EXPECT_EQ(b, NameStore::kChunk);
    EXPECT_EQ(s.get(a, 5), "first");
    EXPECT_EQ(s.get(b, 6), "second");
    ASSERT_TRUE(s.add("", c));  // an empty name is stored too
    EXPECT_EQ(s.get(c, 0), "");
    // Offsets and lengths that were never handed out read as empty, not as other bytes.
    EXPECT_EQ(s.get(b, 100), "");
    EXPECT_EQ(s.get(NameStore::kChunk - 3, 5), "");
    EXPECT_EQ(s.get(5 * NameStore::kChunk, 1), "");
    std::uint32_t big = 0;
    EXPECT_FALSE(s.add(std::string(NameStore::kChunk + 1, 'y'), big));
}
