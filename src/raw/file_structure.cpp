/*
 * Measures a carved file by walking the structure of its format. ByteSource gives bounded reads
 * over the region, served from a window the caller sets, or else from its own buffer, which it
 * refills through the region reader. structureFor picks a format from the leading bytes of a start
 * signature, and walkStructure clips the limit to the source and dispatches to that format's
 * walker. Each walker returns Exact with the file's length, Truncated with how far the bytes could
 * be trusted (or the limit), or Invalid when the bytes do not fit the format. fetch and findBytes
 * keep every read below the limit.
 */
#include "raw/file_structure.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace mudlark {
namespace {

using Status = StructureResult::Status;

StructureResult exact(std::uint64_t start, std::uint64_t end) {
    return {Status::Exact, end - start};
}
// A Truncated length never goes negative: an end at or before the start gives 0.
StructureResult truncated(std::uint64_t start, std::uint64_t end) {
    return {Status::Truncated, end > start ? end - start : 0};
}
StructureResult invalid() {
    return {Status::Invalid, 0};
}

bool startsWith(Bytes sig, std::initializer_list<std::uint8_t> prefix) {
    if (sig.size() < prefix.size()) return false;
    return std::equal(prefix.begin(), prefix.end(), sig.begin());
}

// Reads `n` bytes at pos into a small buffer when they lie below `limit`.
template <std::size_t N>
bool fetch(ByteSource& src, std::uint64_t pos, std::uint64_t limit, std::array<std::uint8_t, N>& b,
           std::size_t n = N) {
    // The two tests are written so that pos + n is never computed, which could wrap.
    if (pos > limit || n > limit - pos) return false;
    return src.get(pos, b.data(), n);
}

// Finds the first `pattern` at or after pos whose bytes end at or before limit.
std::uint64_t findBytes(ByteSource& src, std::uint64_t pos, std::uint64_t limit,
                        const std::uint8_t* pattern, std::size_t len) {
    // memchr finds the pattern's first byte in each span, and the whole pattern is then compared
    // through a 16-byte buffer. A mismatch moves on by one byte, and UINT64_MAX means not found.
    while (pos < limit && limit - pos >= len) {
        std::size_t avail = 0;
        const std::uint8_t* p = src.span(pos, avail);
        if (!avail) break;
        avail = std::size_t(std::min<std::uint64_t>(avail, limit - pos));
        const void* hit = std::memchr(p, pattern[0], avail);
        if (!hit) {
            pos += avail;
            continue;
        }
        pos += std::uint64_t(static_cast<const std::uint8_t*>(hit) - p);
        if (limit - pos < len) break;
        std::array<std::uint8_t, 16> b{};
        if (len <= b.size() && src.get(pos, b.data(), len) &&
            std::memcmp(b.data(), pattern, len) == 0)
            return pos;
        ++pos;
    }
    return UINT64_MAX;
}

// ---- JPEG: segments up to SOS, entropy-coded data up to the next marker, until EOI ----
StructureResult walkJpeg(ByteSource& src, std::uint64_t s, std::uint64_t limit) {
    // The walk starts after the two-byte start-of-image marker; each marker is 0xFF followed by a
    // code.
    std::uint64_t pos = s + 2;
    bool sawFrame = false, sawScan = false;
    for (;;) {
        std::array<std::uint8_t, 4> m{};
        // Running out of bytes where a marker should be counts as a cut file, not a wrong one.
        if (!fetch(src, pos, limit, m, 2)) return truncated(s, pos);
        // Anything but 0xFF where a marker should be rejects the header, unless a scan was already
        // seen; in that case the file is cut there.
        if (m[0] != 0xFF) return sawScan ? truncated(s, pos) : invalid();
        std::uint8_t code = m[1];
        if (code == 0xFF) {  // fill byte
            ++pos;
            continue;
        }
        // The end marker gives the exact end, its two bytes included.
        if (code == 0xD9) return exact(s, pos + 2);
        if (code == 0xD8 || code < 0xC0) {
            // A second SOI or a reserved marker: not (or no longer) a JPEG stream.
            if (code >= 0xD0 && code <= 0xD7 && sawScan) {
                pos += 2;
                continue;
            }
            return sawScan ? truncated(s, pos) : invalid();
        }
        // A restart marker outside entropy data has no length and is stepped over.
        if (code >= 0xD0 && code <= 0xD7) {
            pos += 2;
            continue;
        }
        if (!fetch(src, pos, limit, m, 4)) return truncated(s, pos);
        // The big-endian segment length counts itself but not the marker, so a length of 16 puts
        // the next marker 18 bytes further on.
        const std::uint16_t len = be16(&m[2]);
        if (len < 2) return sawScan ? truncated(s, pos) : invalid();
        // Frame markers are C0 to CF, without C4, C8 and CC.
        if ((code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC))
            sawFrame = true;
        pos += 2 + std::uint64_t(len);
        // Only a scan segment (DA) is followed by entropy-coded data, and a scan before any frame
        // rejects the header.
        if (code != 0xDA) continue;
        if (!sawFrame) return invalid();
        sawScan = true;
        // Entropy-coded data: 0xFF is followed by 0x00 (a stuffed byte), a restart marker or
        // more fill; anything else is the next marker.
        for (;;) {
            std::size_t avail = 0;
            const std::uint8_t* p = src.span(pos, avail);
            // When the data runs out or reaches the limit, the file is cut at min(pos, limit).
            if (!avail || pos >= limit) return truncated(s, std::min(pos, limit));
            avail = std::size_t(std::min<std::uint64_t>(avail, limit - pos));
            const void* ff = std::memchr(p, 0xFF, avail);
            if (!ff) {
                pos += avail;
                continue;
            }
            pos += std::uint64_t(static_cast<const std::uint8_t*>(ff) - p);
            // -1 marks a 0xFF that is the last byte before the limit.
            const int next = pos + 1 < limit ? src.at(pos + 1) : -1;
            if (next < 0) return truncated(s, pos);
            if (next == 0x00 || (next >= 0xD0 && next <= 0xD7)) {
                pos += 2;
                continue;
            }
            // On FF FF the walk steps one byte, so the second 0xFF is examined as the start of a
            // marker.
            if (next == 0xFF) {
                ++pos;
                continue;
            }
            break;  // a marker at pos
        }
    }
}

// ---- PNG: chunks from IHDR to IEND ----
StructureResult walkPng(ByteSource& src, std::uint64_t s, std::uint64_t limit) {
    // The walk starts after the eight-byte signature. Each chunk is a 4-byte big-endian length, a
    // 4-byte type, the data and a 4-byte CRC.
    std::uint64_t pos = s + 8;
    bool first = true;
    for (;;) {
        std::array<std::uint8_t, 8> h{};
        if (!fetch(src, pos, limit, h)) return truncated(s, pos);
        const std::uint32_t len = be32(&h[0]);
        // Type bytes must be ASCII letters. A bad first chunk rejects the header; a bad later one
        // cuts the file at that chunk.
        for (int i = 4; i < 8; ++i) {
            const char c = char(h[std::size_t(i)]);
            if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')))
                return first ? invalid() : truncated(s, pos);
        }
        if (len > 0x7FFFFFFFu) return first ? invalid() : truncated(s, pos);
        // The first chunk must be IHDR with 13 data bytes.
        if (first && (std::memcmp(&h[4], "IHDR", 4) != 0 || len != 13)) return invalid();
        first = false;
        // A chunk spans 12 bytes plus its data, so IHDR's 13 data bytes make 25.
        const std::uint64_t next = pos + 12 + len;
        if (next > limit) return truncated(s, limit);
        if (std::memcmp(&h[4], "IEND", 4) == 0) return exact(s, next);
        pos = next;
    }
}

// ---- GIF: header, colour table, blocks until the trailer 0x3B ----
bool skipSubBlocks(ByteSource& src, std::uint64_t& pos, std::uint64_t limit) {
    // A sub-block is a length byte and that many data bytes, and a zero length ends the run; pos
    // ends just past the zero. The function returns false at the limit or on an unreadable byte.
    for (;;) {
        if (pos >= limit) return false;
        const int n = src.at(pos);
        if (n < 0) return false;
        ++pos;
        if (n == 0) return true;
        pos += std::uint64_t(n);
    }
}

StructureResult walkGif(ByteSource& src, std::uint64_t s, std::uint64_t limit) {
    std::array<std::uint8_t, 13> h{};
    // The 13 bytes are the version header and the logical screen descriptor.
    if (!fetch(src, s, limit, h)) return truncated(s, s);
    if (std::memcmp(h.data(), "GIF87a", 6) != 0 && std::memcmp(h.data(), "GIF89a", 6) != 0)
        return invalid();
    std::uint64_t pos = s + 13;
    // Bit 0x80 of the packed byte flags a global colour table of 3 << (n + 1) bytes, where n is
    // its low three bits: n = 2 gives 24 bytes.
    if (h[10] & 0x80) pos += 3u << ((h[10] & 7) + 1);
    bool sawImage = false;
    for (;;) {
        if (pos >= limit) return truncated(s, limit);
        const int b = src.at(pos);
        if (b == 0x3B) return exact(s, pos + 1);
        // An extension starts with an introducer and a label, and its sub-blocks follow.
        if (b == 0x21) {
            pos += 2;
            if (!skipSubBlocks(src, pos, limit)) return truncated(s, std::min(pos, limit));
        } else if (b == 0x2C) {
            // An image descriptor is 10 bytes. Its packed byte at 9 can flag a local colour table,
            // sized the same way as the global one.
            std::array<std::uint8_t, 10> d{};
            if (!fetch(src, pos, limit, d)) return truncated(s, pos);
            pos += 10;
            if (d[9] & 0x80) pos += 3u << ((d[9] & 7) + 1);
            pos += 1;  // LZW minimum code size
            if (!skipSubBlocks(src, pos, limit)) return truncated(s, std::min(pos, limit));
            sawImage = true;
        } else {
            // Any other byte rejects the header before the first image, and cuts the file after
            // one.
            return sawImage ? truncated(s, pos) : invalid();
        }
    }
}

// ---- BMP: the header's size with a plausible info header ----
StructureResult walkBmp(ByteSource& src, std::uint64_t s, std::uint64_t limit) {
    // The little-endian fields are the file size at 2, a reserved field at 6, the pixel data
    // offset at 10, the info header size at 14 and the planes at 26.
    std::array<std::uint8_t, 30> h{};
    if (!fetch(src, s, limit, h)) return invalid();
    const std::uint32_t size = le32(&h[2]), dataOffset = le32(&h[10]), dib = le32(&h[14]);
    static constexpr std::uint32_t kDib[] = {12, 40, 52, 56, 64, 108, 124};
    if (std::find(std::begin(kDib), std::end(kDib), dib) == std::end(kDib)) return invalid();
    // The reserved field must be zero, and the pixel data must start after the 14-byte file header
    // and the info header but within the file size.
    if (le32(&h[6]) != 0 || dataOffset < 14 + dib || dataOffset > size) return invalid();
    const std::uint16_t planes = le16(&h[26]);
    if (planes != 1) return invalid();
    // limit - s cannot wrap, because walkStructure ensures s < limit.
    if (size > limit - s) return truncated(s, limit);
    return exact(s, s + size);
}

// ---- ZIP: local entries, central directory, end record (with its comment) ----
StructureResult walkZip(ByteSource& src, std::uint64_t s, std::uint64_t limit) {
    // Records are walked one after another by their "PK" prefix, and the next two bytes, read
    // little-endian, pick the record kind. Before any local entry, a bad record rejects the
    // header; after one, it cuts the file there.
    std::uint64_t pos = s;
    bool any = false;
    for (;;) {
        std::array<std::uint8_t, 46> h{};
        if (!fetch(src, pos, limit, h, 4)) return any ? truncated(s, pos) : invalid();
        if (h[0] != 'P' || h[1] != 'K') return any ? truncated(s, pos) : invalid();
        const std::uint16_t sig = le16(&h[2]);
        if (sig == 0x0403) {  // local file header
            if (!fetch(src, pos, limit, h, 30)) return truncated(s, pos);
            // In the local header, the flags are at 6, the compressed size at 18, the name length
            // at 26 and the extra length at 28. The data follows the 30-byte header, the name and
            // the extra field.
            const std::uint16_t flags = le16(&h[6]);
            std::uint64_t csize = le32(&h[18]);
            const std::uint16_t nameLen = le16(&h[26]), extraLen = le16(&h[28]);
            const std::uint64_t data = pos + 30 + nameLen + extraLen;
            if (csize == 0xFFFFFFFFu) {  // ZIP64: the sizes are in extra field 0x0001
                std::array<std::uint8_t, 512> x{};
                const std::size_t n = std::min<std::size_t>(extraLen, x.size());
                if (!fetch(src, pos + 30 + nameLen, limit, x, n)) return truncated(s, pos);
                bool found = false;
                // Extra fields are id, size and body. In field 1 the compressed size follows the
                // 8-byte uncompressed size, at i + 12. Only the first 512 bytes of the extra field
                // are searched.
                for (std::size_t i = 0; i + 4 <= n;) {
                    const std::uint16_t id = le16(&x[i]), sz = le16(&x[i + 2]);
                    if (id == 1 && sz >= 16 && i + 4 + 16 <= n) {
                        csize = le64(&x[i + 12]);
                        found = true;
                        break;
                    }
                    i += 4 + std::size_t(sz);
                }
                if (!found) return truncated(s, pos);
            }
            any = true;
            if ((flags & 8) && csize == 0) {
                // Sizes in a data descriptor after the data: find the one whose recorded
                // compressed size matches where it stands.
                std::uint64_t q = data;
                static const std::uint8_t kDesc[4] = {'P', 'K', 7, 8};
                for (;;) {
                    q = findBytes(src, q, limit, kDesc, 4);
                    if (q == UINT64_MAX) return truncated(s, limit);
                    std::array<std::uint8_t, 24> d{};
                    // A 16-byte descriptor holds a 32-bit compressed size at 8, and a 24-byte one
                    // holds 64 bits there. Either must equal the distance from the data start, so
                    // a "PK\7\8" inside the data is passed over.
                    if (fetch(src, q, limit, d, 16) && le32(&d[8]) == std::uint32_t(q - data)) {
                        pos = q + 16;
                        break;
                    }
                    if (fetch(src, q, limit, d, 24) && le64(&d[8]) == q - data) {
                        pos = q + 24;
                        break;
                    }
                    ++q;
                }
                // After the descriptor, the walk goes on with the next record.
                continue;
            }
            pos = data + csize;
        } else if (sig == 0x0201) {  // central directory entry
            if (!fetch(src, pos, limit, h, 46)) return truncated(s, pos);
            // A central entry is 46 bytes plus the name, extra and comment lengths stored at 28,
            // 30 and 32.
            pos += 46 + std::uint64_t(le16(&h[28])) + le16(&h[30]) + le16(&h[32]);
        } else if (sig == 0x0605) {  // end of central directory
            std::array<std::uint8_t, 22> e{};
            if (!fetch(src, pos, limit, e)) return truncated(s, pos);
            // The end record is 22 bytes plus its comment, whose length is at 20. It gives the
            // exact end only when a local entry came first.
            const std::uint64_t end = pos + 22 + le16(&e[20]);
            if (end > limit) return truncated(s, limit);
            return any ? exact(s, end) : invalid();
        } else if (sig == 0x0606) {  // ZIP64 end of central directory
            std::array<std::uint8_t, 12> e{};
            if (!fetch(src, pos, limit, e)) return truncated(s, pos);
            // The 8-byte record size at 4 counts the bytes after the first 12.
            const std::uint64_t n = le64(&e[4]);
            if (n > limit - pos) return truncated(s, limit);
            pos += 12 + n;
        } else if (sig == 0x0706) {  // ZIP64 locator
            pos += 20;
        } else if (sig == 0x0505) {  // digital signature
            std::array<std::uint8_t, 6> e{};
            if (!fetch(src, pos, limit, e)) return truncated(s, pos);
            pos += 6 + std::uint64_t(le16(&e[4]));
        } else if (sig == 0x0807) {  // stray data descriptor
            pos += 16;
        } else {
            return any ? truncated(s, pos) : invalid();
        }
    }
}

// ---- PDF: the last "%%EOF" of the chain of incremental updates ----
bool isPdfSpace(int c) {
    return c == ' ' || c == '\r' || c == '\n' || c == '\t' || c == '\f' || c == 0;
}

// True when the bytes at pos continue a PDF after an "%%EOF": an object ("12 0 obj"), a
// cross-reference section or trailer.
bool continuesPdf(ByteSource& src, std::uint64_t pos, std::uint64_t limit) {
    // Reads up to 40 bytes and skips PDF whitespace. It then accepts a keyword, or two digit runs
    // (1 to 10 digits each, each followed by whitespace) before "obj", as in "\n12 0 obj".
    std::array<std::uint8_t, 40> b{};
    const std::size_t n =
        std::size_t(std::min<std::uint64_t>(b.size(), limit - std::min(pos, limit)));
    if (n < 4 || !src.get(pos, b.data(), n)) return false;
    std::size_t i = 0;
    while (i < n && isPdfSpace(b[i])) ++i;
    auto word = [&](const char* w) {
        const std::size_t l = std::strlen(w);
        return i + l <= n && std::memcmp(&b[i], w, l) == 0;
    };
    if (word("xref") || word("trailer") || word("startxref")) return true;
    // "<digits> <digits> obj"
    std::size_t j = i;
    for (int part = 0; part < 2; ++part) {
        const std::size_t d0 = j;
        while (j < n && b[j] >= '0' && b[j] <= '9') ++j;
        if (j == d0 || j - d0 > 10) return false;
        const std::size_t w0 = j;
        while (j < n && isPdfSpace(b[j])) ++j;
        if (j == w0) return false;
    }
    return j + 3 <= n && std::memcmp(&b[j], "obj", 3) == 0;
}

StructureResult walkPdf(ByteSource& src, std::uint64_t s, std::uint64_t limit) {
    // The search starts after "%PDF-". lastEnd is the end of the latest accepted "%%EOF".
    std::uint64_t pos = s + 5, lastEnd = 0;
    while (pos < limit) {
        std::size_t avail = 0;
        const std::uint8_t* p = src.span(pos, avail);
        if (!avail) break;
        avail = std::size_t(std::min<std::uint64_t>(avail, limit - pos));
        const void* pc = std::memchr(p, '%', avail);
        if (!pc) {
            pos += avail;
            continue;
        }
        pos += std::uint64_t(static_cast<const std::uint8_t*>(pc) - p);
        std::array<std::uint8_t, 5> w{};
        if (limit - pos < 5 || !src.get(pos, w.data(), 5)) break;
        if (std::memcmp(w.data(), "%PDF-", 5) == 0) break;  // the next document begins
        if (std::memcmp(w.data(), "%%EOF", 5) != 0) {
            ++pos;
            continue;
        }
        // The end includes one line break after "%%EOF": CR, LF or CR LF.
        std::uint64_t end = pos + 5;
        const int c = end < limit ? src.at(end) : -1;
        if (c == '\r') {
            ++end;
            if (end < limit && src.at(end) == '\n') ++end;
        } else if (c == '\n') {
            ++end;
        }
        lastEnd = end;
        // An "%%EOF" followed by more PDF content is an incremental update, so the search goes on
        // for a later one.
        if (!continuesPdf(src, end, limit)) return exact(s, end);
        pos = end;
    }
    // Without any "%%EOF" the file is cut where the search stopped.
    return lastEnd ? exact(s, lastEnd) : truncated(s, std::min(pos, limit));
}

// ---- 7z: the signature header gives the next header's place and size (with a CRC) ----
StructureResult walk7z(ByteSource& src, std::uint64_t s, std::uint64_t limit) {
    // The 32-byte signature header holds a CRC at 8 over the 20 bytes from 12. Those bytes hold
    // the next header's offset at 12 and its size at 20, both counted after the first 32 bytes.
    std::array<std::uint8_t, 32> h{};
    if (!fetch(src, s, limit, h)) return invalid();
    if (crc32(&h[12], 20) != le32(&h[8])) return invalid();
    const std::uint64_t off = le64(&h[12]), size = le64(&h[20]);
    if (off > limit - s || size > limit - s || 32 + off + size > limit - s)
        return truncated(s, limit);
    // An offset of 1000 and a size of 100 end the file 1132 bytes after its start.
    return exact(s, s + 32 + off + size);
}

// ---- SQLite: page size x page count, when the header's count is current ----
StructureResult walkSqlite(ByteSource& src, std::uint64_t s, std::uint64_t limit) {
    std::array<std::uint8_t, 100> h{};
    if (!fetch(src, s, limit, h)) return invalid();
    if (std::memcmp(h.data(), "SQLite format 3", 16) != 0) return invalid();
    // The fields are big-endian: the page size at 16, where 1 stands for 65536, and the page count
    // at 28.
    std::uint32_t page = be16(&h[16]);
    if (page == 1) page = 65536;
    if (page < 512 || (page & (page - 1)) != 0) return invalid();
    const std::uint32_t pages = be32(&h[28]);
    // The page count is used only when the change counter at 24 equals the number at 92; otherwise
    // only the first page is trusted. A count of zero is treated the same way.
    if (pages == 0 || be32(&h[24]) != be32(&h[92])) return truncated(s, s + page);
    // For example, 10 pages of 4096 bytes give 40960 bytes.
    const std::uint64_t size = std::uint64_t(page) * pages;
    if (size > limit - s) return truncated(s, limit);
    return exact(s, s + size);
}

// ---- ISO media (MP4, MOV, 3GP): top-level boxes ----
bool knownTopBox(const std::uint8_t* t) {
    // The top-level box types accepted; the walk ends at the first other type.
    static constexpr const char* kBoxes[] = {
        "ftyp", "moov", "mdat", "free", "skip", "wide", "uuid", "pnot", "meta", "udta", "pdin",
        "moof", "mfra", "sidx", "styp", "prft", "emsg", "ssix", "junk", "PICT", "uuid"};
    for (const char* b : kBoxes)
        if (std::memcmp(t, b, 4) == 0) return true;
    return false;
}

StructureResult walkIsoMedia(ByteSource& src, std::uint64_t s, std::uint64_t limit) {
    std::uint64_t pos = s;
    bool first = true, sawMovie = false;
    for (;;) {
        std::array<std::uint8_t, 16> h{};
        // The first box must be ftyp. At a later unknown or unreadable box header the file ends
        // there: exactly if a moov or moof box was seen, and cut otherwise.
        if (!fetch(src, pos, limit, h, 8) || !knownTopBox(&h[4]) ||
            (first && std::memcmp(&h[4], "ftyp", 4) != 0)) {
            if (first) return invalid();
            return sawMovie ? exact(s, pos) : truncated(s, pos);
        }
        std::uint64_t size = be32(&h[0]);
        // A size of 1 means a 64-bit size at 8, which must cover its own 16-byte header.
        if (size == 1) {
            if (!fetch(src, pos, limit, h, 16)) return truncated(s, pos);
            size = be64(&h[8]);
            if (size < 16) return first ? invalid() : truncated(s, pos);
        } else if (size == 0) {
            return truncated(s, limit);  // runs to the end of the file: unknown here
        } else if (size < 8) {
            return first ? invalid() : truncated(s, pos);
        }
        if (std::memcmp(&h[4], "moov", 4) == 0 || std::memcmp(&h[4], "moof", 4) == 0)
            sawMovie = true;
        first = false;
        if (size > limit - pos) return truncated(s, limit);
        pos += size;
    }
}

// ---- ID3v2 tag header: version 2 to 4, a sync-safe size; an MPEG frame sync after it ----
StructureResult walkId3(ByteSource& src, std::uint64_t s, std::uint64_t limit) {
    // The header holds the version at 3, the revision at 4, the flags at 5 and the size at 6..9,
    // stored in seven-bit bytes.
    std::array<std::uint8_t, 10> h{};
    if (!fetch(src, s, limit, h)) return invalid();
    if (h[3] < 2 || h[3] > 4 || h[4] == 0xFF || (h[5] & 0x0F) != 0) return invalid();
    std::uint64_t tag = 0;
    for (int i = 6; i < 10; ++i) {
        if (h[std::size_t(i)] & 0x80) return invalid();
        // The size is sync-safe: the bytes 00 00 02 01 give (2 << 7) | 1 = 257.
        tag = (tag << 7) | h[std::size_t(i)];
    }
    // Flag 0x10 adds a 10-byte footer after the tag. Up to 4096 zero bytes are then skipped.
    std::uint64_t frame = s + 10 + tag + ((h[5] & 0x10) ? 10 : 0);
    // Some writers pad after the tag: allow zeros before the first frame.
    for (int i = 0; i < 4096 && frame < limit && src.at(frame) == 0; ++i) ++frame;
    std::array<std::uint8_t, 2> f{};
    if (!fetch(src, frame, limit, f)) return truncated(s, limit);
    if (f[0] != 0xFF || (f[1] & 0xE0) != 0xE0) return invalid();
    // A valid tag with a frame sync after it still leaves the length open, up to the limit.
    return truncated(s, limit);
}

// ---- TIFF: the first IFD lies inside the file and holds a sane number of entries ----
StructureResult walkTiff(ByteSource& src, std::uint64_t s, std::uint64_t limit) {
    std::array<std::uint8_t, 8> h{};
    if (!fetch(src, s, limit, h)) return invalid();
    const bool le = h[0] == 'I';
    if (!(le ? (h[0] == 'I' && h[1] == 'I' && h[2] == 42 && h[3] == 0)
             : (h[0] == 'M' && h[1] == 'M' && h[2] == 0 && h[3] == 42)))
        return invalid();
    const std::uint32_t ifd = le ? le32(&h[4]) : be32(&h[4]);
    // The first IFD must lie past the 8-byte header and within the limit. Its entry count and its
    // first entry's type must fall in plausible ranges.
    if (ifd < 8 || ifd > limit - s) return invalid();
    std::array<std::uint8_t, 14> e{};
    if (!fetch(src, s + ifd, limit, e)) return invalid();
    const std::uint16_t count = le ? le16(&e[0]) : be16(&e[0]);
    const std::uint16_t type = le ? le16(&e[4]) : be16(&e[4]);
    if (count == 0 || count > 1000 || type == 0 || type > 18) return invalid();
    // As with ID3, only the header is checked, and the length stays open.
    return truncated(s, limit);
}

}  // namespace

ByteSource::ByteSource(const RegionRead& read, std::uint64_t size, std::size_t bufferBytes)
    : read_(read), size_(size), buf_(bufferBytes) {}

// Serves pos from the window, then from the buffer. Otherwise it refills the buffer from pos with
// as much as fits before the region's end. avail is the number of bytes readable from the returned
// pointer.
const std::uint8_t* ByteSource::span(std::uint64_t pos, std::size_t& avail) {
    avail = 0;
    if (pos >= size_) return nullptr;
    if (win_ && pos >= winStart_ && pos - winStart_ < winLen_) {
        avail = winLen_ - std::size_t(pos - winStart_);
        return win_ + (pos - winStart_);
    }
    if (pos >= bufStart_ && pos - bufStart_ < bufLen_) {
        avail = bufLen_ - std::size_t(pos - bufStart_);
        return buf_.data() + (pos - bufStart_);
    }
    const std::size_t n = std::size_t(std::min<std::uint64_t>(buf_.size(), size_ - pos));
    read_(pos, buf_.data(), n);  // a failed read leaves zeros, like an unreadable sector
    bufStart_ = pos;
    bufLen_ = n;
    avail = n;
    return buf_.data();
}

bool ByteSource::get(std::uint64_t pos, void* dst, std::size_t n) {
    // Fails when any requested byte lies past the region.
    if (pos > size_ || n > size_ - pos) return false;
    auto* d = static_cast<std::uint8_t*>(dst);
    while (n > 0) {
        std::size_t avail = 0;
        const std::uint8_t* p = span(pos, avail);
        if (!avail) return false;
        // Prefer one contiguous refill for a field that straddles the buffer's end.
        if (avail < n && n <= buf_.size() &&
            !(win_ && pos >= winStart_ && pos - winStart_ < winLen_)) {
            // Emptying the buffer makes span refill it starting at pos, so a field up to the
            // buffer's size comes from one read. A field in the window is copied piece by piece
            // instead.
            bufLen_ = 0;
            p = span(pos, avail);
        }
        const std::size_t k = std::min(avail, n);
        std::memcpy(d, p, k);
        d += k;
        pos += k;
        n -= k;
    }
    return true;
}

// The tests run in this order. BMP needs a signature of exactly two bytes, and ISO media is
// recognised by "ftyp" at offset 4, whatever the first four bytes are.
StructureKind structureFor(Bytes sig) {
    if (startsWith(sig, {0xFF, 0xD8, 0xFF})) return StructureKind::Jpeg;
    if (startsWith(sig, {0x89, 0x50, 0x4E, 0x47})) return StructureKind::Png;
    if (startsWith(sig, {0x47, 0x49, 0x46, 0x38})) return StructureKind::Gif;
    if (sig.size() == 2 && startsWith(sig, {0x42, 0x4D})) return StructureKind::Bmp;
    if (startsWith(sig, {0x50, 0x4B, 0x03, 0x04})) return StructureKind::Zip;
    if (startsWith(sig, {0x25, 0x50, 0x44, 0x46})) return StructureKind::Pdf;
    if (startsWith(sig, {0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C})) return StructureKind::SevenZip;
    if (startsWith(sig, {'S', 'Q', 'L', 'i', 't', 'e'})) return StructureKind::Sqlite;
    if (startsWith(sig, {'I', 'D', '3'})) return StructureKind::Id3;
    if (startsWith(sig, {'I', 'I', 0x2A, 0}) || startsWith(sig, {'M', 'M', 0, 0x2A}))
        return StructureKind::Tiff;
    if (sig.size() >= 8 && std::memcmp(sig.data() + 4, "ftyp", 4) == 0)
        return StructureKind::IsoMedia;
    return StructureKind::None;
}

StructureResult walkStructure(StructureKind kind, ByteSource& src, std::uint64_t start,
                              std::uint64_t limit) {
    // The limit is clipped to the source, and a start at or past it is invalid, so every walker
    // can rely on s < limit.
    limit = std::min(limit, src.size());
    if (start >= limit) return invalid();
    switch (kind) {
        case StructureKind::Jpeg:
            return walkJpeg(src, start, limit);
        case StructureKind::Png:
            return walkPng(src, start, limit);
        case StructureKind::Gif:
            return walkGif(src, start, limit);
        case StructureKind::Bmp:
            return walkBmp(src, start, limit);
        case StructureKind::Zip:
            return walkZip(src, start, limit);
        case StructureKind::Pdf:
            return walkPdf(src, start, limit);
        case StructureKind::SevenZip:
            return walk7z(src, start, limit);
        case StructureKind::Sqlite:
            return walkSqlite(src, start, limit);
        case StructureKind::IsoMedia:
            return walkIsoMedia(src, start, limit);
        case StructureKind::Id3:
            return walkId3(src, start, limit);
        case StructureKind::Tiff:
            return walkTiff(src, start, limit);
        case StructureKind::None:
            break;
    }
    return invalid();
}

std::uint32_t crc32(const std::uint8_t* p, std::size_t n, std::uint32_t crc) {
    // The CRC-32 table is built once, on first use, from the reflected polynomial.
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    // Inverting before and after lets a previous result passed as crc continue the checksum over
    // further bytes.
    crc = ~crc;
    for (std::size_t i = 0; i < n; ++i) crc = table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

}  // namespace mudlark
