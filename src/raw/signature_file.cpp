/*
 * Reads, checks, builds and writes a binary file of fixed-size signature definition records, and
 * holds the loaded set. encodeRecord and decodeRecord map one SignatureRecord to and from its byte
 * layout, and parseDefinitionBytes accepts a whole file only when its length is a whole number of
 * records within the record limit and every record is in range and carries its own position as
 * index. Editor text goes through parseHexList and parseDecimal into buildRecord, and
 * appendDefinition checks the existing file before writing the new record at its end. SignatureSet
 * adds loaded records to defs_, and keepTypes narrows defs_ by extension.
 */
#include "raw/signature_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "base/message.h"
#include "fs/common/text.h"

namespace mudlark {
namespace {

// Writes the low `width` bytes of v little-endian and drops the rest, e.g. v = 0x1234 with width 1
// writes only 0x34.
void putLe(std::uint8_t* p, std::uint64_t v, int width) {
    for (int i = 0; i < width; ++i) p[i] = std::uint8_t(v >> (8 * i));
}

// Writes at most `units` UTF-16LE code units; in encodeRecord's zeroed array a shorter text is
// thus followed by zeros, while a text of `units` or more fills the field with no terminator.
void putUtf16(std::uint8_t* p, const std::string& text, std::size_t units) {
    const std::u16string u = utf8ToUtf16(text);
    for (std::size_t i = 0; i < units && i < u.size(); ++i) putLe(p + 2 * i, u[i], 2);
}

// Stops at the first zero unit or after `units`, so a field filled to the end with no terminator
// still decodes.
std::string getUtf16(const std::uint8_t* p, std::size_t units) {
    std::size_t n = 0;
    while (n < units && le16(p + 2 * n) != 0) ++n;
    return utf16leToUtf8(p, n);
}

// Only spaces and tabs are removed, not newlines or other whitespace.
std::string trimBlanks(std::string_view s) {
    std::size_t a = 0, b = s.size();
    while (a < b && (s[a] == ' ' || s[a] == '\t')) ++a;
    while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t')) --b;
    return std::string(s.substr(a, b - a));
}

}  // namespace

// The array is value-initialised, so every byte not written below, including unused signature and
// text space, is zero.
std::array<std::uint8_t, kSignatureRecordBytes> encodeRecord(const SignatureRecord& r) {
    std::array<std::uint8_t, kSignatureRecordBytes> b{};
    putUtf16(&b[0], r.extension, kMaxExtensionUnits);
    b[10] = r.extensionLength;
    std::memcpy(&b[11], r.startSignature.data(), kMaxSignatureBytes);
    std::memcpy(&b[21], r.endSignature.data(), kMaxSignatureBytes);
    b[31] = r.startLength;
    b[32] = r.endLength;
    b[33] = r.index;
    putLe(&b[34], std::uint32_t(r.sizeFieldOffset), 4);
    putLe(&b[38], std::uint32_t(r.sizeFieldWidth), 4);
    putLe(&b[42], std::uint32_t(r.headerSize), 4);
    b[46] = r.sizeIncludesHeader ? 1 : 0;
    // Bytes 47 to 50 are never written and stay zero; decodeRecord does not read them.
    putLe(&b[51], std::uint64_t(r.approximateSize), 8);
    putLe(&b[59], std::uint64_t(r.skipSize), 8);
    putUtf16(&b[67], r.category, kMaxCategoryUnits);
    return b;
}

// All fields are read first, then rejected as a whole if a value is out of range; bytes past the
// record size are ignored.
std::optional<SignatureRecord> decodeRecord(Bytes rec) {
    if (rec.size() < kSignatureRecordBytes) return std::nullopt;
    const std::uint8_t* p = rec.data();
    SignatureRecord r;
    r.extension = getUtf16(p, 5);
    r.extensionLength = p[10];
    std::memcpy(r.startSignature.data(), p + 11, kMaxSignatureBytes);
    std::memcpy(r.endSignature.data(), p + 21, kMaxSignatureBytes);
    r.startLength = p[31];
    r.endLength = p[32];
    r.index = p[33];
    // The 32-bit fields are read as signed, so a stored 0xFFFFFFFF comes back as -1, the value
    // buildRecord stores when no positive size field offset is given.
    r.sizeFieldOffset = std::int32_t(le32(p + 34));
    r.sizeFieldWidth = std::int32_t(le32(p + 38));
    r.headerSize = std::int32_t(le32(p + 42));
    r.sizeIncludesHeader = p[46] != 0;
    r.approximateSize = std::int64_t(le64(p + 51));
    r.skipSize = std::int64_t(le64(p + 59));
    r.category = getUtf16(p + 67, kMaxCategoryUnits);
    if (r.startLength == 0 || r.startLength > kMaxSignatureBytes) return std::nullopt;
    if (r.endLength > kMaxSignatureBytes) return std::nullopt;
    if (r.sizeFieldWidth < 0 || r.sizeFieldWidth > 8) return std::nullopt;
    if (r.sizeFieldOffset < -1) return std::nullopt;
    if (r.headerSize < 0 || r.approximateSize < 0 || r.skipSize < 0) return std::nullopt;
    return r;
}

// Splits on commas, trims each piece, skips an optional 0x prefix and reads hex digits up to the
// first other character, keeping only the low byte: "4d, 0x1FF,,zz" gives 0x4D, 0xFF, with the
// empty piece and "zz" dropped. The `<=` lets the piece after the last comma be read; pos then
// becomes size + 1 and ends the loop.
std::vector<std::uint8_t> parseHexList(std::string_view text) {
    std::vector<std::uint8_t> out;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        std::size_t comma = text.find(',', pos);
        if (comma == std::string_view::npos) comma = text.size();
        std::string piece = trimBlanks(text.substr(pos, comma - pos));
        pos = comma + 1;
        if (piece.empty()) continue;
        std::size_t i = 0;
        if (piece.size() > 1 && piece[0] == '0' && (piece[1] == 'x' || piece[1] == 'X')) i = 2;
        unsigned long long v = 0;
        bool any = false;
        for (; i < piece.size(); ++i) {
            const char c = piece[i];
            int d = c >= '0' && c <= '9'   ? c - '0'
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                           : -1;
            if (d < 0) break;
            v = (v << 4) | unsigned(d);
            any = true;
        }
        if (any) out.push_back(std::uint8_t(v & 0xFF));
    }
    return out;
}

// Takes an optional sign and the digits up to the first non-digit, so "12abc" gives 12 and ""
// gives 0; once the magnitude passes INT_MAX it saturates, e.g. "-9999999999" gives INT_MIN.
std::int32_t parseDecimal(std::string_view text) {
    std::string t = trimBlanks(text);
    std::size_t i = 0;
    bool neg = false;
    if (i < t.size() && (t[i] == '-' || t[i] == '+')) neg = t[i++] == '-';
    long long v = 0;
    for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i) {
        v = v * 10 + (t[i] - '0');
        if (v > INT_MAX) return neg ? INT_MIN : INT_MAX;
    }
    return std::int32_t(neg ? -v : v);
}

// Produces text such as "0x4D,0x5A" that parseHexList reads back to the same bytes; buf holds the
// longest piece ",0xFF" plus its terminator.
std::string formatHexList(Bytes bytes) {
    std::string s;
    char buf[8];
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(buf, sizeof buf, "%s0x%02X", i ? "," : "", bytes[i]);
        s += buf;
    }
    return s;
}

// message is set only when no record is returned; the extension text is cut to kMaxExtensionUnits,
// but extensionLength keeps the full unit count up to 255.
std::optional<SignatureRecord> buildRecord(const EditorFields& f, std::uint8_t index,
                                           std::string& message) {
    if (f.extension.empty()) {
        message = kExtensionEmptyText;
        return std::nullopt;
    }
    SignatureRecord r;
    const std::u16string ext = utf8ToUtf16(f.extension);
    r.extension = utf16ToUtf8(std::u16string_view(ext).substr(0, kMaxExtensionUnits));
    r.extensionLength = std::uint8_t(std::min<std::size_t>(ext.size(), 255));
    const auto start = parseHexList(f.startSignature);
    if (start.empty()) {
        message = kSignatureEmptyText;
        return std::nullopt;
    }
    const auto end = parseHexList(f.endSignature);
    if (start.size() > kMaxSignatureBytes || end.size() > kMaxSignatureBytes) {
        message = kSignatureTooLongText;
        return std::nullopt;
    }
    std::copy(start.begin(), start.end(), r.startSignature.begin());
    r.startLength = std::uint8_t(start.size());
    std::copy(end.begin(), end.end(), r.endSignature.begin());
    r.endLength = std::uint8_t(end.size());
    r.index = index;
    // Zero and negative offsets both become -1, so an offset of 0 cannot be stored.
    const std::int32_t off = parseDecimal(f.sizeFieldOffset);
    r.sizeFieldOffset = off > 0 ? off : -1;
    // Widths outside 0..8 would make the file unreadable by the loaders: keep them in range.
    r.sizeFieldWidth = std::clamp(parseDecimal(f.sizeFieldWidth), 0, 8);
    r.sizeIncludesHeader = f.sizeIncludesHeader;
    // Negative sizes become 0 here because decodeRecord would refuse them.
    r.headerSize = std::max(parseDecimal(f.headerSize), 0);
    r.skipSize = std::max<std::int64_t>(parseDecimal(f.skipSize), 0);
    r.approximateSize = std::max<std::int64_t>(parseDecimal(f.approximateSize), 0);
    if (!f.category.empty()) {
        const std::u16string cat = utf8ToUtf16(f.category);
        r.category = utf16ToUtf8(std::u16string_view(cat).substr(0, kMaxCategoryUnits));
    }
    return r;
}

// Creates the file if it is missing; without O_TRUNC an existing file keeps its contents.
bool touchDefinitionFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

bool appendDefinition(const std::string& path, const EditorFields& fields, std::string& message) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        message = kCannotCreateFileText;
        return false;
    }
    struct stat st {};
    // Any size that is not a whole number of records is refused before anything is read or
    // written.
    if (::fstat(fd, &st) != 0 || st.st_size % std::int64_t(kSignatureRecordBytes) != 0) {
        ::close(fd);
        message = kNotValidFileText;
        return false;
    }
    const std::uint64_t count = std::uint64_t(st.st_size) / kSignatureRecordBytes;
    std::vector<SignatureRecord> existing;
    // The existing content is checked through a second open by path; a count over the limit skips
    // this read and is refused by the full check below.
    if (count > 0 && count <= kMaxDefinitionRecords && !readDefinitionFile(path, existing)) {
        // Records added to a damaged file would be unreadable with it.
        ::close(fd);
        message = kNotValidFileText;
        return false;
    }
    if (count >= kMaxDefinitionRecords) {
        ::close(fd);
        message = kDefinitionFileFullText;
        return false;
    }
    // The new record's index is the record count, which is the position it takes, as
    // parseDefinitionBytes requires.
    auto rec = buildRecord(fields, std::uint8_t(count), message);
    if (!rec) {
        ::close(fd);
        return false;
    }
    const auto bytes = encodeRecord(*rec);
    const ssize_t w = ::write(fd, bytes.data(), bytes.size());
    // Success needs the whole record written and close to succeed, since close can report a write
    // error of its own.
    const bool ok = w == ssize_t(bytes.size()) && ::close(fd) == 0;
    if (!ok) {
        // Only a short write cuts the file back to the size seen by fstat; a failing truncate is
        // not reported separately.
        if (w >= 0 && w != ssize_t(bytes.size())) {
            // Never leave a partial record behind: it would make the whole file invalid.
            if (::truncate(path.c_str(), st.st_size) != 0) {
            }
        }
        message = std::string("write failed: ") + std::strerror(errno);
        return false;
    }
    message = kRecordSavedText;
    return true;
}

// Records are decoded into a local vector, so out is only extended when the whole data is valid;
// empty data is refused.
bool parseDefinitionBytes(Bytes data, std::vector<SignatureRecord>& out, std::string* why) {
    auto refuse = [&](std::string text) {
        if (why) *why = std::move(text);
        return false;
    };
    if (data.empty() || data.size() % kSignatureRecordBytes != 0)
        return refuse("length is not a whole number of 171-byte records");
    const std::size_t count = data.size() / kSignatureRecordBytes;
    if (count > kMaxDefinitionRecords) return refuse("more than 256 records");
    std::vector<SignatureRecord> recs;
    recs.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        auto r = decodeRecord(data.subspan(i * kSignatureRecordBytes, kSignatureRecordBytes));
        if (!r) return refuse("record " + std::to_string(i) + " holds a value out of range");
        // Each record must carry its own position as index, e.g. the third record index 2.
        if (r->index != i) return refuse("record " + std::to_string(i) + " has a wrong index");
        recs.push_back(std::move(*r));
    }
    out.insert(out.end(), recs.begin(), recs.end());
    return true;
}

// couldNotOpen lets callers tell a missing or unreadable file, including an empty path, from one
// that opened but is invalid.
bool readDefinitionFile(const std::string& path, std::vector<SignatureRecord>& out,
                        std::string* why, bool* couldNotOpen) {
    if (couldNotOpen) *couldNotOpen = false;
    std::ifstream in(path, std::ios::binary);
    if (path.empty() || !in) {
        if (couldNotOpen) *couldNotOpen = true;
        if (why) *why = kCannotOpenFileText;
        return false;
    }
    // Read at most one byte more than the largest valid file.
    std::vector<std::uint8_t> data(kMaxDefinitionRecords * kSignatureRecordBytes + 1);
    in.read(reinterpret_cast<char*>(data.data()), std::streamsize(data.size()));
    data.resize(std::size_t(in.gcount()));
    return parseDefinitionBytes(data, out, why);
}

// Indices are rewritten from position, so the output passes parseDefinitionBytes whatever indices
// the input records held.
std::vector<std::uint8_t> encodeDefinitionFile(const std::vector<SignatureRecord>& records) {
    std::vector<std::uint8_t> out;
    out.reserve(records.size() * kSignatureRecordBytes);
    for (std::size_t i = 0; i < records.size(); ++i) {
        SignatureRecord r = records[i];
        r.index = std::uint8_t(i);
        const auto b = encodeRecord(r);
        out.insert(out.end(), b.begin(), b.end());
    }
    return out;
}

// Only a file that cannot be opened falls back to builtinDefinitions; one that opens but is
// invalid shows a message and adds nothing. Returns how many records were added.
std::size_t SignatureSet::loadDefaultDefinitions(const std::string& path) {
    std::vector<SignatureRecord> recs;
    bool couldNotOpen = false;
    if (!readDefinitionFile(path, recs, nullptr, &couldNotOpen)) {
        if (!couldNotOpen) {
            showMessage(kNotValidFileText);
            return 0;
        }
        recs = builtinDefinitions();
    }
    defs_.insert(defs_.end(), recs.begin(), recs.end());
    return recs.size();
}

// Unlike loadDefaultDefinitions, there is no fallback: any failure shows a message and adds
// nothing.
bool SignatureSet::loadDefinitionFile(const std::string& path) {
    if (path.empty()) return false;
    std::vector<SignatureRecord> recs;
    bool couldNotOpen = false;
    if (!readDefinitionFile(path, recs, nullptr, &couldNotOpen)) {
        showMessage(couldNotOpen ? kCannotOpenFileText : kNotValidFileText);
        return false;
    }
    defs_.insert(defs_.end(), recs.begin(), recs.end());
    return true;
}

// Keeps every definition whose extension matches any listed one, ignoring case, in its original
// order, and returns each listed extension that matched nothing; an empty list removes all
// definitions.
std::vector<std::string> SignatureSet::keepTypes(const std::vector<std::string>& extensions) {
    std::vector<std::string> unmatched;
    std::vector<bool> keep(defs_.size(), false);
    for (const auto& e : extensions) {
        bool any = false;
        for (std::size_t i = 0; i < defs_.size(); ++i)
            if (equalsIgnoreCase(defs_[i].extension, e)) keep[i] = any = true;
        if (!any) unmatched.push_back(e);
    }
    std::vector<SignatureRecord> kept;
    for (std::size_t i = 0; i < defs_.size(); ++i)
        if (keep[i]) kept.push_back(defs_[i]);
    defs_ = std::move(kept);
    return unmatched;
}

// Looks for the file beside the running executable through /proc/self/exe; if that link cannot be
// read, the bare name is used, relative to the working directory.
std::string defaultDefinitionPath() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return kDefinitionFileName;
    return (exe.parent_path() / kDefinitionFileName).string();
}

}  // namespace mudlark
