// Name decoding (UTF-16 from disk, Windows-1252 for 8-bit names) and the display texts that
// every reader shares (date/time and size texts).
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace mudlark {

// UTF-16LE code units to UTF-8; unpaired surrogates become U+FFFD. Stops at `units`.
std::string utf16leToUtf8(const std::uint8_t* p, std::size_t units);
// UTF-16 code units (host order) to UTF-8.
std::string utf16ToUtf8(std::u16string_view s);
// UTF-8 to UTF-16 (for comparisons and names written back in UTF-16).
std::u16string utf8ToUtf16(std::string_view s);
// Windows-1252 bytes to UTF-8 (the fixed table used for 8-bit names on FAT volumes).
std::string cp1252ToUtf8(std::string_view s);
void appendUtf8(std::string& out, std::uint32_t codePoint);

std::string trim(std::string_view s);          // blanks at both ends
std::string trimRight(std::string_view s);     // blanks at the end
std::string toLowerAscii(std::string_view s);
bool equalsIgnoreCase(std::string_view a, std::string_view b);  // ASCII letters only

// "%02d/%02d/%d  %02d:%02d AM" for hours 0..12, "... PM" with hour - 12 for 13..23.
std::string formatDateText(int year, int month, int day, int hour, int minute);
// The same for a calendar time (already converted to the wanted zone).
std::string formatDateText(const std::tm& t);
// "%.2f GB", "%.2f MB", "%.2f KB" (binary units, used from 1.0 of a unit) or "%lld Bytes".
std::string formatSizeText(std::uint64_t bytes);

// A point in time as Unix seconds (UTC) and nanoseconds.
struct Timestamp {
    std::int64_t sec = 0;
    std::uint32_t nsec = 0;
};

// Windows FILETIME (100 ns ticks since 1601-01-01 UTC).
std::optional<Timestamp> fromFileTime(std::uint64_t fileTime);
// DOS date and time, taken as they are (no time-zone adjustment). Invalid dates give nullopt.
std::optional<Timestamp> fromDosDateTime(std::uint16_t date, std::uint16_t time);
// Local calendar time (process TZ) of Unix seconds.
std::tm toLocalTm(std::int64_t sec);
std::tm toUtcTm(std::int64_t sec);
// "2024-05-01T10:00:00Z"
std::string isoUtc(const Timestamp& t);

}  // namespace mudlark
