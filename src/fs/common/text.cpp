#include "fs/common/text.h"

#include <charconv>
#include <cstdio>
#include <cstring>

namespace mudlark {

void appendUtf8(std::string& out, std::uint32_t cp) {
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    if (cp < 0x80) {
        out.push_back(char(cp));
    } else if (cp < 0x800) {
        out.push_back(char(0xC0 | (cp >> 6)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(char(0xE0 | (cp >> 12)));
        out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(char(0xF0 | (cp >> 18)));
        out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    }
}

namespace {
template <class Get>
std::string decodeUtf16(std::size_t units, Get get) {
    std::string out;
    out.reserve(units);
    for (std::size_t i = 0; i < units; ++i) {
        std::uint32_t u = get(i);
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
            std::uint32_t v = get(i + 1);
            if (v >= 0xDC00 && v <= 0xDFFF) {
                appendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
                ++i;
                continue;
            }
        }
        appendUtf8(out, u);  // lone surrogates become U+FFFD
    }
    return out;
}
}  // namespace

std::string utf16leToUtf8(const std::uint8_t* p, std::size_t units) {
    return decodeUtf16(
        units, [p](std::size_t i) { return std::uint32_t(p[2 * i] | (p[2 * i + 1] << 8)); });
}

std::string utf16ToUtf8(std::u16string_view s) {
    return decodeUtf16(s.size(), [s](std::size_t i) { return std::uint32_t(s[i]); });
}

std::u16string utf8ToUtf16(std::string_view s) {
    std::u16string out;
    std::size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        std::uint32_t cp = 0xFFFD;
        std::size_t len = 1;
        if (c < 0x80) {
            cp = c;
        } else if ((c >> 5) == 6 && i + 1 < s.size()) {
            cp = ((c & 0x1F) << 6) | (s[i + 1] & 0x3F);
            len = 2;
        } else if ((c >> 4) == 14 && i + 2 < s.size()) {
            cp = ((c & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F);
            len = 3;
        } else if ((c >> 3) == 30 && i + 3 < s.size()) {
            cp = ((c & 0x07) << 18) | ((s[i + 1] & 0x3F) << 12) | ((s[i + 2] & 0x3F) << 6) |
                 (s[i + 3] & 0x3F);
            len = 4;
        }
        i += len;
        if (cp >= 0x10000 && cp <= 0x10FFFF) {
            cp -= 0x10000;
            out.push_back(char16_t(0xD800 + (cp >> 10)));
            out.push_back(char16_t(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(char16_t(cp));
        }
    }
    return out;
}

std::string cp1252ToUtf8(std::string_view s) {
    // 0x80..0x9F differ from Latin-1; 0 marks the five undefined positions.
    static const std::uint16_t high[32] = {
        0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
    std::string out;
    out.reserve(s.size());
    for (char ch : s) {
        unsigned char c = static_cast<unsigned char>(ch);
        std::uint32_t cp = c;
        if (c >= 0x80 && c < 0xA0) cp = high[c - 0x80] ? high[c - 0x80] : c;
        appendUtf8(out, cp);
    }
    return out;
}

std::string trim(std::string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
    return std::string(s.substr(b, e - b));
}

std::string trimRight(std::string_view s) {
    std::size_t e = s.size();
    while (e > 0 && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
    return std::string(s.substr(0, e));
}

std::string toLowerAscii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

std::string formatDateText(int year, int month, int day, int hour, int minute) {
    // A 12-hour clock: 00:15 is "12:15 AM", 12:30 is "12:30 PM", 13:05 is "01:05 PM".
    // An hour no clock has (a damaged FAT time field holds up to 31) is shown as it was
    // stored, past 12 as PM.
    char buf[64];
    int shown = hour;
    bool pm = hour > 12;
    if (hour >= 0 && hour < 24) {
        pm = hour >= 12;
        shown = hour % 12 == 0 ? 12 : hour % 12;
    } else if (pm) {
        shown = hour - 12;
    }
    std::snprintf(buf, sizeof buf, "%02d/%02d/%d  %02d:%02d %s", month, day, year, shown, minute,
                  pm ? "PM" : "AM");
    return buf;
}

std::string formatDateText(const std::tm& t) {
    return formatDateText(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min);
}

std::string formatSizeText(std::uint64_t bytes) {
    char buf[64];
    double s = double(bytes);
    if (s / 1073741824.0 >= 1.0)
        std::snprintf(buf, sizeof buf, "%.2f GB", s / 1073741824.0);
    else if (s / 1048576.0 >= 1.0)
        std::snprintf(buf, sizeof buf, "%.2f MB", s / 1048576.0);
    else if (s / 1024.0 >= 1.0)
        std::snprintf(buf, sizeof buf, "%.2f KB", s / 1024.0);
    else {
        // Below 1 KiB: "%lld Bytes" without the formatter, for the many small files of a listing.
        auto [end, ec] = std::to_chars(buf, buf + 8, bytes);
        std::memcpy(end, " Bytes", 6);
        return std::string(buf, std::size_t(end + 6 - buf));
    }
    return buf;
}

std::optional<Timestamp> fromFileTime(std::uint64_t ft) {
    if (ft == 0) return std::nullopt;
    constexpr std::uint64_t kEpochDiff = 116444736000000000ULL;  // 1601 -> 1970 in 100 ns
    std::int64_t ticks =
        ft >= kEpochDiff ? std::int64_t(ft - kEpochDiff) : -std::int64_t(kEpochDiff - ft);
    std::int64_t sec = ticks / 10000000;
    std::int64_t rem = ticks % 10000000;
    if (rem < 0) {
        rem += 10000000;
        --sec;
    }
    return Timestamp{sec, std::uint32_t(rem * 100)};
}

namespace {
// Days from 1970-01-01 to y-m-d in the proleptic Gregorian calendar.
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + std::int64_t(doe) - 719468;
}
}  // namespace

std::optional<Timestamp> fromDosDateTime(std::uint16_t date, std::uint16_t time) {
    unsigned day = date & 0x1F, month = (date >> 5) & 0x0F, year = 1980 + (date >> 9);
    unsigned sec2 = time & 0x1F, minute = (time >> 5) & 0x3F, hour = time >> 11;
    if (day == 0 || month == 0 || month > 12 || hour > 23 || minute > 59 || sec2 > 29)
        return std::nullopt;
    std::int64_t days = daysFromCivil(year, month, day);
    return Timestamp{days * 86400 + hour * 3600 + minute * 60 + sec2 * 2, 0};
}

std::tm toLocalTm(std::int64_t sec) {
    std::tm t{};
    time_t tt = time_t(sec);
    localtime_r(&tt, &t);
    return t;
}

std::tm toUtcTm(std::int64_t sec) {
    std::tm t{};
    time_t tt = time_t(sec);
    gmtime_r(&tt, &t);
    return t;
}

std::string isoUtc(const Timestamp& ts) {
    std::tm t = toUtcTm(ts.sec);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02dZ", t.tm_year + 1900, t.tm_mon + 1,
                  t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    return buf;
}

}  // namespace mudlark
