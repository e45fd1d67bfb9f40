// Reading forward from a carved file's header, and the structure checks that find where a
// file really ends when a header/trailer pair cannot say it (a JPEG whose EXIF thumbnail
// holds its own end marker, a PDF with an incremental update and so two "%%EOF", a ZIP whose
// end record carries a comment...).
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "base/bytes.h"

namespace mudlark {

// Reads n bytes at a region offset into dst; false when not all of them could be read (the
// rest is then zeros).
using RegionRead = std::function<bool(std::uint64_t offset, void* dst, std::size_t n)>;

// Random access to the region's bytes for the checks: serves from the carver's current block
// when it can, otherwise from its own buffer, refilled by large reads.
class ByteSource {
  public:
    ByteSource(const RegionRead& read, std::uint64_t size, std::size_t bufferBytes = 1 << 20);

    std::uint64_t size() const { return size_; }
    // The carver's block: bytes [start, start + n) are at p (not owned; valid until the next
    // call of setWindow).
    void setWindow(std::uint64_t start, const std::uint8_t* p, std::size_t n) {
        winStart_ = start;
        win_ = p;
        winLen_ = n;
    }
    // Contiguous bytes from pos: a pointer and how many are there (0 at or beyond the end).
    const std::uint8_t* span(std::uint64_t pos, std::size_t& avail);
    // Copies n bytes at pos (n at most the buffer's size); false beyond the end.
    bool get(std::uint64_t pos, void* dst, std::size_t n);
    // One byte, or -1 beyond the end.
    int at(std::uint64_t pos) {
        if (pos - bufStart_ < bufLen_ && pos >= bufStart_) return buf_[pos - bufStart_];
        std::size_t avail = 0;
        const std::uint8_t* p = span(pos, avail);
        return avail ? p[0] : -1;
    }

  private:
    const RegionRead& read_;
    std::uint64_t size_;
    std::vector<std::uint8_t> buf_;
    std::uint64_t bufStart_ = 0;
    std::size_t bufLen_ = 0;
    std::uint64_t winStart_ = 0;
    const std::uint8_t* win_ = nullptr;
    std::size_t winLen_ = 0;
};

enum class StructureKind {
    None,
    Jpeg,
    Png,
    Gif,
    Bmp,
    Zip,
    Pdf,
    SevenZip,
    Sqlite,
    IsoMedia,
    Id3,  // MP3 with an ID3v2 tag: checks the tag header (the end stays open)
    Tiff  // checks the first IFD (the end stays open)
};

// The check that applies to a start signature, keyed on its bytes (so a user's own
// definition with the same signature gets it too).
StructureKind structureFor(Bytes startSignature);

struct StructureResult {
    enum class Status {
        Exact,      // the file ends at start + length
        Truncated,  // the structure holds up to where it stops making sense or the limit
        Invalid     // not such a file (a chance match of the signature)
    };
    Status status = Status::Invalid;
    std::uint64_t length = 0;
};

// Walks the structure of the file that starts at `start`, reading no byte at or beyond
// `limit`. Every step moves forward, so damaged lengths end the walk, never loop it.
StructureResult walkStructure(StructureKind kind, ByteSource& src, std::uint64_t start,
                              std::uint64_t limit);

// CRC-32 (IEEE, as ZIP, PNG and 7z use it).
std::uint32_t crc32(const std::uint8_t* p, std::size_t n, std::uint32_t crc = 0);

}  // namespace mudlark
