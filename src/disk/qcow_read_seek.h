// Sector reader for QCOW disk images, mapped here without a library: QCOW version 1 and
// QCOW2 versions 2 and 3, with plain, zlib- or zstd-compressed clusters and with extended L2
// entries (32 subclusters per cluster). The L1 table is read at open, L2 tables on demand (a
// small cache shared by all threads under the reader's lock), plain clusters are read with
// pread (or copied in the kernel when saving), compressed clusters are decoded into one
// cluster's buffer. Every table offset and cluster is checked against the file's real size,
// so a cut-short image fails the reads it cannot serve with a reason. Images whose data is
// not all in this file (a backing image, an external data file) or is encrypted are refused
// with the reason.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/recent_cache.h"
#include "disk/container_read_seek.h"

namespace mudlark {

class QcowReadSeek : public ContainerReadSeek {
  public:
    QcowReadSeek() = default;
    ~QcowReadSeek() override;
    QcowReadSeek(const QcowReadSeek&) = delete;
    QcowReadSeek& operator=(const QcowReadSeek&) = delete;

    bool open(std::string path) override;
    std::int64_t readDirect(std::uint64_t offset, void* destination, std::size_t count,
                            std::string* error = nullptr) const override;
    // Runs of plain clusters that lie one after the other in the file are copied in the
    // kernel; anything else (zeros, compressed clusters) returns 0: the caller reads.
    std::int64_t copyTo(int outFd, std::int64_t offset, std::uint64_t count) override;

  private:
    // Why an image with a backing file is refused, naming the backing file (stored at
    // `offset`, `length` bytes).
    std::string backedImageText(std::uint64_t offset, std::uint32_t length) const;
    // What the disk bytes from one guest offset to the end of their cluster (or of their run
    // of like subclusters) are.
    struct Piece {
        enum Kind { Zero, Plain, Compressed } kind = Zero;
        std::uint64_t host = 0;    // Plain: file offset of the asked byte; Compressed: of the
                                   // cluster's compressed bytes
        std::uint64_t bytes = 0;   // Compressed: the length of its compressed bytes
        std::uint64_t length = 0;  // disk bytes from the asked offset this piece describes
    };

    void close();
    bool openV1(const std::string& path, const std::uint8_t* header, std::size_t got);
    bool openV2(const std::string& path, const std::uint8_t* header, std::size_t got);
    // Reads the L1 table of `entries` entries at file offset `at`; false with openError_ set.
    bool loadL1(const std::string& path, std::uint64_t at, std::uint64_t entries);
    // The L2 entry of guest cluster `index` (and its subcluster bitmap with extended
    // entries); both 0 where no L2 table covers it.
    bool l2Entry(std::uint64_t index, std::uint64_t& entry, std::uint64_t& bitmap,
                 std::string& why) const;
    // readDirect's work, once the reader is known to be open and the read clamped.
    bool readBytes(std::uint64_t offset, std::uint8_t* d, std::size_t want, std::string& why) const;
    bool mapAt(std::uint64_t offset, Piece& out, std::string& why) const;
    // The longest run from guest `offset` (at most `count` bytes) of plain clusters lying
    // one after the other in the file: its file offset and length (0 if the first is not
    // plain). False with `why` on a damaged table.
    bool plainRun(std::uint64_t offset, std::uint64_t count, std::uint64_t& host,
                  std::uint64_t& length, std::string& why) const;
    // A compressed cluster decoded by an earlier read (copied into `out`), and keeping one.
    bool takeDecoded(std::uint64_t host, std::vector<std::uint8_t>& out) const;
    void keepDecoded(std::uint64_t host, const std::vector<std::uint8_t>& bytes) const;
    std::string cutShort(const std::string& what, std::uint64_t at) const;
    std::string damaged(const std::string& what) const;

    int fd_ = -1;
    std::uint64_t fileSize_ = 0;
    std::string format_ = "QCOW2";  // "QCOW" for version 1: the name in messages
    std::uint32_t version_ = 0;
    std::uint32_t clusterBits_ = 16;
    std::uint32_t l2Bits_ = 13;  // log2 of the entries of one L2 table
    std::uint64_t l2Bytes_ = 0;  // the size of one L2 table in the file
    bool extended_ = false;      // 128-bit L2 entries with a subcluster bitmap
    bool zstd_ = false;          // compressed clusters are zstd frames, not raw deflate
    std::vector<std::uint64_t> l1_;
    // L2 tables by file offset, and decoded compressed clusters by the file offset of their
    // compressed bytes; guarded by lock_.
    mutable RecentCache<std::vector<std::uint64_t>> l2Cache_;
    mutable RecentCache<std::vector<std::uint8_t>> decodedCache_;
    bool noCopy_ = false;  // the kernel cannot copy from this file to the output
};

}  // namespace mudlark
