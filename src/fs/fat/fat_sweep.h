// Byte classes and field checks of the advanced sweep's tests for directory slots.
#pragma once

#include <cstdint>

#include "base/bytes.h"

namespace mudlark::fatsweep {

constexpr bool digit(std::uint8_t c) {
    return c >= 0x30 && c <= 0x39;
}
constexpr bool upper(std::uint8_t c) {
    return c >= 0x41 && c <= 0x5A;
}
constexpr bool lower(std::uint8_t c) {
    return c >= 0x61 && c <= 0x7A;
}
constexpr bool oneOf(std::uint8_t c, const char* set) {
    for (; *set; ++set)
        if (c == std::uint8_t(*set)) return true;
    return false;
}

// A byte FAT allows in a short (8.3) name: letters, digits, the punctuation
// ! # $ % & ' ( ) - @ ^ _ ` { } ~, bytes 0x80-0xFF (code-page characters), and the space that
// pads a name. Lower-case letters and '[' are accepted as older tools wrote them.
constexpr bool shortNameByte(std::uint8_t c) {
    return digit(c) || upper(c) || lower(c) || c >= 0x80 || c == ' ' || c == '[' ||
           oneOf(c, "!#$%&'()-@^_`{}~");
}
// The first byte of a short-name slot: a name character (not a space), 0xE5 for a deleted
// entry, 0x05 for a name whose first character is 0xE5.
constexpr bool shortNameFirst(std::uint8_t c) {
    return c != ' ' && (shortNameByte(c) || c == 0x05);
}
// All eleven name bytes: a first byte, then name bytes ('.' second for the ".." entry).
inline bool shortNameBytes(const std::uint8_t* s) {
    if (!shortNameFirst(s[0])) return false;
    for (int i = 1; i < 11; ++i)
        if (!shortNameByte(s[i]) && !(i == 1 && s[1] == '.')) return false;
    return true;
}
// The creation time's tenths of a second: 0-199 (tools that keep no such precision write 0).
constexpr bool validTenths(std::uint8_t t) {
    return t <= 199;
}

inline std::uint32_t firstCluster(const std::uint8_t* s) {
    return (std::uint32_t(le16(s + 20)) << 16) | le16(s + 26);
}

// A FAT date with a day and a month.
constexpr bool validDate(std::uint16_t d) {
    const unsigned month = (d >> 5) & 0x0F;
    return (d & 0x1F) != 0 && month >= 1 && month <= 12;
}
// A FAT time with hours below 24, minutes below 60, two-second units below 30.
constexpr bool validTime(std::uint16_t t) {
    return t < 0xC000 && ((t >> 5) & 0x3F) < 60 && (t & 0x1F) < 30;
}

}  // namespace mudlark::fatsweep
