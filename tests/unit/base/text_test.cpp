#include "fs/common/text.h"

#include <gtest/gtest.h>

#include "base/bytes.h"
#include "base/scan_control.h"

#include <thread>

using namespace mudlark;

TEST(Text, DateTextUsesTheTwelveHourClock) {
    struct Case {
        int h, m;
        const char* want;
    } cases[] = {{0, 15, "05/01/2024  12:15 AM"},
                 {1, 0, "05/01/2024  01:00 AM"},
                 {11, 59, "05/01/2024  11:59 AM"},
                 {12, 30, "05/01/2024  12:30 PM"},
                 {13, 5, "05/01/2024  01:05 PM"},
                 {23, 59, "05/01/2024  11:59 PM"},
                 {25, 0, "05/01/2024  13:00 PM"}};  // a damaged FAT time field
    for (const auto& c : cases) EXPECT_EQ(formatDateText(2024, 5, 1, c.h, c.m), c.want);
}

TEST(Text, SizeTextPicksTheLargestWholeUnit) {
    EXPECT_EQ(formatSizeText(0), "0 Bytes");
    EXPECT_EQ(formatSizeText(1023), "1023 Bytes");
    EXPECT_EQ(formatSizeText(1024), "1.00 KB");
    EXPECT_EQ(formatSizeText(1240), "1.21 KB");
    EXPECT_EQ(formatSizeText(1048576), "1.00 MB");
    EXPECT_EQ(formatSizeText(3ULL << 30), "3.00 GB");
}

TEST(Text, Utf16DecodingReplacesUnpairedSurrogates) {
    const std::uint8_t good[] = {'a', 0, 0x3D, 0xD8, 0x00, 0xDE, 0xE9, 0};  // a, U+1F600, é
    EXPECT_EQ(utf16leToUtf8(good, 4), "a\xF0\x9F\x98\x80\xC3\xA9");
    const std::uint8_t lone[] = {0x00, 0xD8, 'b', 0};
    EXPECT_EQ(utf16leToUtf8(lone, 2), "\xEF\xBF\xBD" "b");
    EXPECT_EQ(utf16ToUtf8(utf8ToUtf16("Grüße \xF0\x9F\x98\x80")), "Grüße \xF0\x9F\x98\x80");
}

TEST(Text, Cp1252MapsTheWindowsRange) {
    EXPECT_EQ(cp1252ToUtf8("\x80\xE5" "a"), "\xE2\x82\xAC\xC3\xA5" "a");
}

TEST(Text, TimeConversions) {
    // 2024-05-01 10:00:00 UTC as FILETIME.
    auto t = fromFileTime(133590312000000000ULL);
    ASSERT_TRUE(t);
    EXPECT_EQ(isoUtc(*t), "2024-05-01T10:00:00Z");
    EXPECT_FALSE(fromFileTime(0));
    // DOS 2024-05-01 10:00:02
    auto d = fromDosDateTime(std::uint16_t(((2024 - 1980) << 9) | (5 << 5) | 1),
                             std::uint16_t((10 << 11) | 1));
    ASSERT_TRUE(d);
    EXPECT_EQ(isoUtc(*d), "2024-05-01T10:00:02Z");
    EXPECT_FALSE(fromDosDateTime(0, 0));
}

TEST(ByteReader, OutOfRangeFieldsReadZeroAndClearOk) {
    const std::uint8_t b[] = {1, 2, 3, 4};
    ByteReader r(b, sizeof b);
    EXPECT_EQ(r.u16(2), 0x0403);
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.u32(2), 0u);
    EXPECT_FALSE(r.ok());
    EXPECT_FALSE(fits(4, 5, 0));
    EXPECT_FALSE(fits(4, 1, SIZE_MAX));
}

TEST(ScanControl, StopWakesAPausedWorker) {
    ScanControl c;
    c.pause();
    bool stopped = false;
    std::thread worker([&] { stopped = c.poll(); });
    c.requestStop();
    worker.join();
    EXPECT_TRUE(stopped);
}
