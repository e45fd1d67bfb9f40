// Expert Witness (EWF1: E01 and the formats that share its layout) segment sets read
// directly: the section chain of every segment, the chunk tables, and the chunks
// themselves, without a container library between the reader and the file.
//
// Opening walks each segment's sections (every descriptor's Adler-32 checked, the chain
// bounded by the file's size) and checks every chunk table once: its entries' checksum
// (or its "table2" copy), offsets that only move forward and stay inside the segment, and a
// chunk count that matches the media size. Any surprise there returns nothing, and the
// caller falls back to libewf. Reads then need no lock but the short one of a small table
// cache: chunks are read with pread/preadv, plain chunks checked against their Adler-32,
// compressed ones inflated (zlib stream, whose own Adler-32 is checked).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/recent_cache.h"

namespace mudlark {

// A digest as lower-case hex ("37b451...").
std::string hexText(const std::uint8_t* p, std::size_t n);

class Ewf1Image {
  public:
    // `files` are the segments in order (segment 1 first). Null when the set is not one this
    // reader maps (another format, an unusual layout, a damaged or incomplete set).
    static std::unique_ptr<Ewf1Image> open(const std::vector<std::string>& files);
    ~Ewf1Image();
    Ewf1Image(const Ewf1Image&) = delete;
    Ewf1Image& operator=(const Ewf1Image&) = delete;

    std::uint64_t mediaSize() const { return mediaSize_; }
    std::uint32_t sectorBytes() const { return sectorBytes_; }
    std::uint32_t chunkBytes() const { return chunkBytes_; }
    // What the set records: case data from its header section, its hashes, the number of
    // acquisition errors; labels as `mudlark-cli info` shows them.
    const std::vector<std::pair<std::string, std::string>>& details() const { return details_; }

    // Reads `n` bytes at `offset` of the media (the caller clamps at the media size). Safe
    // from several threads at once. Returns the bytes read, or -1 with `why`.
    std::int64_t read(std::uint64_t offset, std::uint8_t* dst, std::size_t n,
                      std::string& why) const;

  private:
    struct Segment {
        int fd = -1;
        std::uint64_t size = 0;
        std::string name;                     // file name, for messages
        std::vector<std::uint64_t> sections;  // descriptor offsets, ascending, then the size
    };
    struct Table {
        std::uint32_t segment = 0;
        std::uint32_t count = 0;
        std::uint64_t entriesAt = 0;  // file offset of the entries
        std::uint64_t mirrorAt = 0;   // the same entries in "table2" (0: none)
        std::uint64_t base = 0;       // added to each entry's offset
        std::uint64_t end = 0;        // where the table's last chunk ends
        std::uint64_t firstChunk = 0;
    };
    // Where one chunk's stored bytes are.
    struct ChunkRef {
        std::uint32_t segment = 0;
        bool compressed = false;
        bool bad = false;  // its entry in a damaged table cannot be right
        std::uint64_t at = 0;
        std::uint32_t stored = 0;
    };

    Ewf1Image() = default;
    bool walkSegment(std::size_t index, std::vector<std::uint64_t>& tableSections,
                     std::vector<std::uint64_t>& mirrorSections, bool& last);
    bool readSection(const Segment& s, std::uint64_t at, std::uint64_t size,
                     std::vector<std::uint8_t>& out) const;
    // The entries of table `t`, decoded into chunk starts. False when they cannot be read,
    // or when a table whose checksum is sound has a layout this reader does not know.
    bool decodeTable(const Table& t, std::vector<std::uint64_t>& starts) const;
    // Up to `max` chunks from `chunk` on, all in one table: false with `why` when the table
    // cannot be read.
    bool locate(std::uint64_t chunk, ChunkRef* out, std::size_t max, std::size_t& got,
                std::string& why) const;
    // One chunk's bytes of the media into `dst` (`want` bytes from `skip` into the chunk).
    bool readChunk(std::uint64_t chunk, const ChunkRef& ref, std::size_t skip, std::size_t want,
                   std::uint8_t* dst, std::string& why) const;
    // Plain whole chunks lying one after another in one segment: one preadv, then each
    // chunk's Adler-32.
    bool readPlainRun(std::uint64_t firstChunk, const ChunkRef* refs, std::size_t count,
                      std::uint8_t* dst, std::string& why) const;
    std::size_t chunkLength(std::uint64_t chunk) const;
    void readDetails();
    // Why a chunk's bytes did not arrive: a failed read (errno) or the segment's end.
    std::string ioError(const Segment& s, bool failed, std::uint64_t at) const;

    std::vector<Segment> segments_;
    std::vector<Table> tables_;
    std::uint64_t mediaSize_ = 0;
    std::uint64_t chunkCount_ = 0;
    std::uint32_t sectorBytes_ = 512;
    std::uint32_t chunkBytes_ = 32768;
    std::uint64_t generation_ = 0;  // tells this image's chunks apart in per-thread caches
    std::vector<std::pair<std::string, std::string>> details_;
    // Header, hash and error sections seen while walking: (segment, descriptor offset).
    std::vector<std::pair<std::uint32_t, std::uint64_t>> header2_, header_, hash_, digest_, error2_;

    mutable std::mutex cacheLock_;
    // Decoded tables by index: per chunk its offset | compressed << 63, then the end.
    mutable RecentCache<std::vector<std::uint64_t>> cache_;
};

}  // namespace mudlark
