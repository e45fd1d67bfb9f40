#include "disk/file_read_seek.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <vector>

#include "support/fixtures.h"

using namespace mudlark;

namespace {

std::string writeFile(const test::TempDir& dir, std::size_t size) {
    std::string path = dir.path() + "/image.bin";
    std::ofstream f(path, std::ios::binary);
    for (std::size_t i = 0; i < size; ++i) f.put(char(i % 251));
    return path;
}

}  // namespace

TEST(FileReadSeek, SizeInSectorsDropsTheTrailingPartialSector) {
    test::TempDir dir;
    FileReadSeek r;
    ASSERT_TRUE(r.open(writeFile(dir, 1000000)));
    EXPECT_EQ(r.sizeBytes() / 512, 1953u);
    EXPECT_EQ(r.sizeBytes(), 1000000u);
}

TEST(FileReadSeek, ReadSemanticsAtTheEndOfTheImage) {
    test::TempDir dir;
    FileReadSeek r;
    ASSERT_TRUE(r.open(writeFile(dir, 1024)));

    std::vector<std::uint8_t> buf(512, 0xEE);
    // Count 0 is true and leaves the destination alone.
    EXPECT_TRUE(r.read(buf.data(), 0));
    EXPECT_EQ(buf[0], 0xEE);

    // Across the end: the bytes that exist, then zeros; false.
    ASSERT_TRUE(r.seek(1024 - 100, 0));
    EXPECT_FALSE(r.read(buf.data(), 512));
    EXPECT_EQ(buf[0], std::uint8_t((1024 - 100) % 251));
    EXPECT_EQ(buf[99], std::uint8_t(1023 % 251));
    EXPECT_EQ(buf[100], 0);
    EXPECT_EQ(buf[511], 0);

    // Entirely past the end: false, destination unchanged.
    std::fill(buf.begin(), buf.end(), 0xAB);
    ASSERT_TRUE(r.seek(4096, 0));
    EXPECT_FALSE(r.read(buf.data(), 512));
    EXPECT_EQ(buf[0], 0xAB);
    EXPECT_EQ(buf[511], 0xAB);
}

TEST(FileReadSeek, SeekAddsBaseOffsetAndRefusesNegativePositions) {
    test::TempDir dir;
    FileReadSeek r;
    ASSERT_TRUE(r.open(writeFile(dir, 64 * 512)));
    r.baseOffset = 63 * 512;
    ASSERT_TRUE(r.seek(0, 0));
    EXPECT_EQ(r.position(), 32256);
    std::uint8_t b = 0;
    ASSERT_TRUE(r.read(&b, 1));
    EXPECT_EQ(b, std::uint8_t(32256 % 251));

    EXPECT_FALSE(r.seek(-(64 * 512), 0));
    EXPECT_EQ(r.position(), 32257);
    EXPECT_FALSE(r.seek(INT64_MAX, 0));
}

TEST(FileReadSeek, FailedOpenSaysWhyWithoutAMessage) {
    test::TempDir dir;
    FileReadSeek good;
    ASSERT_TRUE(good.open(writeFile(dir, 4096)));
    ASSERT_EQ(good.sizeBytes() / 512, 8u);

    // Opening says why it failed and shows nothing: the faces decide what the user sees.
    test::MessageCapture messages;
    FileReadSeek r;
    EXPECT_FALSE(r.open(dir.path() + "/missing.img"));
    EXPECT_TRUE(messages.texts.empty());
    EXPECT_EQ(r.openError(), std::strerror(ENOENT));
    EXPECT_FALSE(r.isOpen());
    std::uint8_t b;
    EXPECT_FALSE(r.read(&b, 1));
}

TEST(FileReadSeek, ReopenReplacesTheHandle) {
    test::TempDir dir;
    std::string a = writeFile(dir, 2048);
    FileReadSeek r;
    ASSERT_TRUE(r.open(a));
    int first = r.handle;
    ASSERT_TRUE(r.open(a));
    // The first descriptor was closed, so the new one reuses its number.
    EXPECT_EQ(r.handle, first);
}
