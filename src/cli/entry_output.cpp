/*
 * Formats one result-tree entry for ls and search, as a JSON value, as a JSON line written
 * straight to a FILE, or as a fixed-column text line. The JSON line is built by hand in a reused
 * per-thread string with its own string escaping, digits and UTC dates, then written with a single
 * fwrite; entryJson builds the same keys through nlohmann. The condition printed comes from
 * listedCondition, which gives one only for files.
 */
#include "cli/entry_output.h"

#include <array>
#include <charconv>
#include <cinttypes>
#include <climits>
#include <cstring>

namespace mudlark::cli {

namespace {
nlohmann::json timeJson(const std::optional<Timestamp>& t) {
    return t ? nlohmann::json(isoUtc(*t)) : nlohmann::json(nullptr);
}
}  // namespace

// Reads the times once and lists the keys of the contract; unlike printEntryJson it carries no
// condition.
nlohmann::json entryJson(const FsReader& reader, NodeId node, const NodeInfo& info,
                         const std::string& path) {
    FileTimes t = reader.fileTimes(node);
    return nlohmann::json{{"path", path},
                          {"folder", info.isFolder()},
                          {"deleted", info.deleted},
                          {"size", info.size},
                          {"sizeText", reader.formatEntrySize(node)},
                          {"created", timeJson(t.created)},
                          {"modified", timeJson(t.modified)},
                          {"accessed", timeJson(t.accessed)},
                          {"attributes", reader.attributeText(node)}};
}

namespace {

// Length of the UTF-8 sequence starting at s[i], or 0 when it is not a valid one.
std::size_t utf8Length(const std::string& s, std::size_t i) {
    // Only lead bytes C2–DF, E0–EF and F0–F4 start a sequence, so C0, C1, F5 and up and stray
    // continuation bytes give 0. Example: "\xC3\xA9" gives 2.
    const unsigned char c = static_cast<unsigned char>(s[i]);
    std::size_t n;
    if (c < 0x80) return 1;
    if (c >= 0xC2 && c <= 0xDF)
        n = 2;
    else if (c >= 0xE0 && c <= 0xEF)
        n = 3;
    else if (c >= 0xF0 && c <= 0xF4)
        n = 4;
    else
        return 0;
    // A sequence cut off by the end of the string counts as invalid; this check comes before any
    // continuation byte is read.
    if (n > s.size() - i) return 0;
    for (std::size_t k = 1; k < n; ++k)
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 0;
    // No overlong forms, no surrogates, nothing above U+10FFFF: a JSON parser refuses them.
    const unsigned char d = static_cast<unsigned char>(s[i + 1]);
    if ((c == 0xE0 && d < 0xA0) || (c == 0xED && d > 0x9F) || (c == 0xF0 && d < 0x90) ||
        (c == 0xF4 && d > 0x8F))
        return 0;
    return n;
}

}  // namespace

namespace {
// Bytes written as they are: printable ASCII other than '"' and '\\'.
constexpr auto kPlain = [] {
    // One table load per byte keeps the scan for plain runs short; control bytes below 0x20, '"',
    // '\\' and every byte from 0x80 up need handling.
    std::array<bool, 256> t{};
    for (int c = 0x20; c < 0x80; ++c) t[std::size_t(c)] = c != '"' && c != '\\';
    return t;
}();
}  // namespace

// JSON string escaping as nlohmann's dump writes it (invalid UTF-8 replaced by U+FFFD). Runs
// of bytes that need no escaping are appended whole.
void appendJsonString(std::string& o, const std::string& s) {
    o.push_back('"');
    const std::size_t n = s.size();
    std::size_t i = 0;
    while (i < n) {
        std::size_t j = i;
        while (j < n && kPlain[static_cast<unsigned char>(s[j])]) ++j;
        if (j > i) o.append(s, i, j - i);
        if (j == n) break;
        i = j;
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) {
            const std::size_t len = utf8Length(s, i);
            if (len == 0) {
                // An invalid byte becomes U+FFFD (bytes EF BF BD) and only that one byte is
                // consumed, so decoding resumes at the next byte.
                o += "\xEF\xBF\xBD";
                ++i;
            } else {
                o.append(s, i, len);
                i += len;
            }
            continue;
        }
        switch (c) {
            case '"':
                o += "\\\"";
                break;
            case '\\':
                o += "\\\\";
                break;
            case '\b':
                o += "\\b";
                break;
            case '\f':
                o += "\\f";
                break;
            case '\n':
                o += "\\n";
                break;
            case '\r':
                o += "\\r";
                break;
            case '\t':
                o += "\\t";
                break;
            default: {
                char u[8];
                std::snprintf(u, sizeof u, "\\u%04x", c);
                o += u;
            }
        }
        ++i;
    }
    o.push_back('"');
}

namespace {

// Decimal digits of v, at least `width` of them (zero-padded), appended in one piece.
void appendDigits(std::string& o, std::int64_t v, int width) {
    // Fills a 24-byte buffer from its end, room for 20 digits and a sign; negation in unsigned
    // arithmetic keeps INT64_MIN working. Example: v = -5, width 4 gives "-0005".
    char b[24];
    int p = sizeof b;
    const bool neg = v < 0;
    std::uint64_t u = neg ? std::uint64_t(0) - std::uint64_t(v) : std::uint64_t(v);
    do {
        b[--p] = char('0' + u % 10);
        u /= 10;
    } while (u);
    while (int(sizeof b) - p < width) b[--p] = '0';
    if (neg) b[--p] = '-';
    o.append(b + p, sizeof b - p);
}

inline void put2(char* d, std::int64_t v) {
    d[0] = char('0' + v / 10);
    d[1] = char('0' + v % 10);
}

// "2024-05-01T10:00:00Z" (as isoUtc), from days since 1970 by the civil calendar, without
// the C library's time-zone machinery.
void appendTime(std::string& o, const std::optional<Timestamp>& t) {
    if (!t) {
        o += "null";
        return;
    }
    // Division truncates toward zero, so negative seconds are floored by hand: sec = -1 first
    // gives days 0, secs -1, then days -1, secs 86399, i.e. 1969-12-31T23:59:59Z.
    std::int64_t days = t->sec / 86400, secs = t->sec % 86400;
    if (secs < 0) {
        secs += 86400;
        --days;
    }
    // Entries listed together mostly share their day: its text is kept from the last time.
    static thread_local std::int64_t lastDays = INT64_MIN;
    static thread_local char lastDate[12];  // "\"YYYY-MM-DD"
    if (days == lastDays) {
        char b[] = "THH:MM:SSZ\"";
        put2(b + 1, secs / 3600);
        put2(b + 4, secs / 60 % 60);
        put2(b + 7, secs % 60);
        o.append(lastDate, sizeof lastDate - 1);
        o.append(b, sizeof b - 1);
        return;
    }
    const std::int64_t dayNumber = days;
    // Shifting by 719468 puts day 0 on 0000-03-01, so each 400-year era of 146097 days starts in
    // March and leap days fall last. Example: days 0 gives era 4, doe 135080, yoe 369, doy 306, mp
    // 10, day 1, month 1, year 369 + 1600 + 1 = 1970.
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const std::int64_t doe = days - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t year = yoe + era * 400 + (month <= 2);
    // Years outside 0 to 9999 take this variable-width path and are never cached, so the cached
    // date always has four year digits.
    if (year < 0 || year > 9999) {
        o.push_back('"');
        appendDigits(o, year, 4);
        char rest[] = "-MM-DDTHH:MM:SSZ\"";
        put2(rest + 1, month);
        put2(rest + 4, day);
        put2(rest + 7, secs / 3600);
        put2(rest + 10, secs / 60 % 60);
        put2(rest + 13, secs % 60);
        o.append(rest, sizeof rest - 1);
        return;
    }
    // The common case in one piece: "\"YYYY-MM-DDTHH:MM:SSZ\"".
    char b[] = "\"YYYY-MM-DDTHH:MM:SSZ\"";
    put2(b + 1, year / 100);
    put2(b + 3, year % 100);
    put2(b + 6, month);
    put2(b + 9, day);
    put2(b + 12, secs / 3600);
    put2(b + 15, secs / 60 % 60);
    put2(b + 18, secs % 60);
    o.append(b, sizeof b - 1);
    std::memcpy(lastDate, b, sizeof lastDate - 1);
    lastDays = dayNumber;
}

}  // namespace

// Only nodes of kind File get a condition; for folders and other kinds the text line shows "-" and
// the JSON line has no condition key.
std::optional<Condition> listedCondition(FsReader& reader, NodeId node, const NodeInfo& info) {
    if (info.kind != NodeKind::File) return std::nullopt;
    return reader.condition(node);
}

void printEntryJson(std::FILE* out, const FsReader& reader, NodeId node, const NodeInfo& info,
                    const std::string& path, std::optional<Condition> condition) {
    // Reused per thread to avoid an allocation per entry; cleared first because it still holds the
    // previous entry.
    static thread_local std::string o;
    o.clear();
    const FileTimes t = reader.fileTimes(node);
    // The keys in the documented order.
    o += "{\"path\":";
    appendJsonString(o, path);
    o += info.isFolder() ? ",\"folder\":true" : ",\"folder\":false";
    o += info.deleted ? ",\"deleted\":true" : ",\"deleted\":false";
    o += ",\"size\":";
    appendDigits(o, std::int64_t(info.size), 1);
    o += ",\"sizeText\":";
    appendJsonString(o, reader.formatEntrySize(node));
    o += ",\"created\":";
    appendTime(o, t.created);
    o += ",\"modified\":";
    appendTime(o, t.modified);
    o += ",\"accessed\":";
    appendTime(o, t.accessed);
    o += ",\"attributes\":";
    appendJsonString(o, reader.attributeText(node));
    if (condition) {
        o += ",\"condition\":\"";
        o += conditionName(*condition);
        o.push_back('"');
    }
    o += "}\n";
    std::fwrite(o.data(), 1, o.size(), out);
}

void printEntryLine(std::FILE* out, const NodeInfo& info, const std::string& path,
                    std::optional<Condition> condition) {
    // "%c%c %12llu %-11s %s\n", put together by hand and written once.
    static thread_local std::string o;
    o.clear();
    // 'd' for folders, 'f' for files, '-' for any other kind; the next column holds "*" for a
    // deleted entry.
    o.push_back(info.isFolder() ? 'd' : info.kind == NodeKind::File ? 'f' : '-');
    o.push_back(info.deleted ? '*' : ' ');
    o.push_back(' ');
    char digits[24];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, info.size);
    const std::size_t n = std::size_t(end - digits);
    // Right-aligns the size in 12 columns like %12llu; e.g. 1234 gets 8 blanks first, and wider
    // numbers are not cut.
    if (n < 12) o.append(12 - n, ' ');
    o.append(digits, n);
    o.push_back(' ');
    // NoData prints as "no-data" so the column stays one word; the text is left-aligned and padded
    // to 11 columns.
    const std::string_view c = !condition                        ? "-"
                               : *condition == Condition::NoData ? "no-data"
                                                                 : conditionName(*condition);
    o.append(c);
    o.append(c.size() < 11 ? 11 - c.size() : 0, ' ');
    o.push_back(' ');
    o.append(path.c_str());  // as %s: up to a NUL inside the name
    o.push_back('\n');
    std::fwrite(o.data(), 1, o.size(), out);
}

void useLargeStdoutBuffer() {
    static char buffer[1 << 20];
    // Full buffering with a static 1 MiB buffer that lives as long as the program.
    std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
}

}  // namespace mudlark::cli
