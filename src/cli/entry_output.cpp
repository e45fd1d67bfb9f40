#include "cli/entry_output.h"

#include <ctime>

namespace mudlark::cli {

namespace {

// Length of the well-formed UTF-8 sequence at p (at most n bytes), 0 when it is not one.
std::size_t utf8Sequence(const unsigned char* p, std::size_t n) {
    const unsigned char c = p[0];
    std::size_t len = 0;
    if (c < 0x80) return 1;
    if (c >= 0xC2 && c <= 0xDF)
        len = 2;
    else if (c >= 0xE0 && c <= 0xEF)
        len = 3;
    else if (c >= 0xF0 && c <= 0xF4)
        len = 4;
    else
        return 0;
    if (n < len) return 0;
    for (std::size_t i = 1; i < len; ++i)
        if ((p[i] & 0xC0) != 0x80) return 0;
    // No overlong forms, no surrogates, nothing above U+10FFFF.
    if (c == 0xE0 && p[1] < 0xA0) return 0;
    if (c == 0xED && p[1] > 0x9F) return 0;
    if (c == 0xF0 && p[1] < 0x90) return 0;
    if (c == 0xF4 && p[1] > 0x8F) return 0;
    return len;
}

void appendTime(std::string& out, const std::optional<Timestamp>& t) {
    if (!t) {
        out += "null";
        return;
    }
    std::tm tm{};
    const std::time_t sec = std::time_t(t->sec);
    if (!gmtime_r(&sec, &tm)) {
        out += "null";
        return;
    }
    char buf[48];
    const int n =
        std::snprintf(buf, sizeof buf, "\"%04d-%02d-%02dT%02d:%02d:%02dZ\"", tm.tm_year + 1900,
                      tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    out.append(buf, std::size_t(n > 0 ? n : 0));
}

void appendUnsigned(std::string& out, unsigned long long v) {
    char buf[24];
    const int n = std::snprintf(buf, sizeof buf, "%llu", v);
    out.append(buf, std::size_t(n));
}

}  // namespace

void appendJsonString(std::string& out, std::string_view text) {
    static const char kHex[] = "0123456789abcdef";
    out += '"';
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        // Plain runs are copied whole.
        std::size_t j = i;
        while (j < n && p[j] >= 0x20 && p[j] < 0x80 && p[j] != '"' && p[j] != '\\') ++j;
        out.append(text.data() + i, j - i);
        i = j;
        if (i >= n) break;
        const unsigned char c = p[i];
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
            ++i;
        } else if (c < 0x20) {
            switch (c) {
                case '\n':
                    out += "\\n";
                    break;
                case '\r':
                    out += "\\r";
                    break;
                case '\t':
                    out += "\\t";
                    break;
                case '\b':
                    out += "\\b";
                    break;
                case '\f':
                    out += "\\f";
                    break;
                default:
                    out += "\\u00";
                    out += kHex[c >> 4];
                    out += kHex[c & 0x0F];
            }
            ++i;
        } else {
            const std::size_t len = utf8Sequence(p + i, n - i);
            if (len == 0) {
                out += "\\ufffd";
                ++i;
            } else {
                out.append(text.data() + i, len);
                i += len;
            }
        }
    }
    out += '"';
}

void appendEntryJson(std::string& out, const FsReader& reader, NodeId node, const NodeInfo& info,
                     std::string_view path) {
    const FileTimes t = reader.fileTimes(node);
    out += "{\"path\":";
    appendJsonString(out, path);
    out += info.isFolder() ? ",\"folder\":true" : ",\"folder\":false";
    out += info.deleted ? ",\"deleted\":true" : ",\"deleted\":false";
    out += ",\"size\":";
    appendUnsigned(out, static_cast<unsigned long long>(info.size));
    out += ",\"sizeText\":";
    appendJsonString(out, reader.formatEntrySize(node));
    out += ",\"created\":";
    appendTime(out, t.created);
    out += ",\"modified\":";
    appendTime(out, t.modified);
    out += ",\"accessed\":";
    appendTime(out, t.accessed);
    out += ",\"attributes\":";
    appendJsonString(out, reader.attributeText(node));
    out += "}\n";
}

void EntryJsonWriter::write(const FsReader& reader, NodeId node, const NodeInfo& info,
                            std::string_view path) {
    line_.clear();
    appendEntryJson(line_, reader, node, info, path);
    std::fwrite(line_.data(), 1, line_.size(), out_);
}

void printEntryLine(std::FILE* out, const NodeInfo& info, const std::string& path) {
    char kind = info.isFolder() ? 'd' : info.kind == NodeKind::File ? 'f' : '-';
    std::fprintf(out, "%c%c %12llu %s\n", kind, info.deleted ? '*' : ' ',
                 static_cast<unsigned long long>(info.size), path.c_str());
}

void useLargeStdoutBuffer() {
    static char buffer[1 << 20];
    std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
}

}  // namespace mudlark::cli
