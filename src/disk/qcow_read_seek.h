// Sector reader for QCOW2 disk images. Version 2 and 3 images with zlib or no compression are
// mapped here: the L1 table is read at open, L2 tables on demand (a small cache), plain
// clusters are read with pread (or copied in the kernel when saving), compressed clusters are
// inflated. Every table offset and cluster is checked against the file's real size, so a
// cut-short image fails the reads it cannot serve with a reason. Other variants (QCOW
// version 1, extended L2 entries, external data files, zstd) go through libqcow, whose
// handle is not safe for concurrent use: those reads take the reader's lock.
#pragma once

#include <cstdint>
#include <vector>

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
    // Where a guest cluster's bytes are.
    struct Cluster {
        enum Kind { Zero, Plain, Compressed } kind = Zero;
        std::uint64_t host = 0;   // file offset of the cluster or of its compressed bytes
        std::uint64_t bytes = 0;  // compressed length (Compressed only)
    };
    struct L2Slot {
        std::uint64_t offset = 0;  // file offset of the table; 0 = empty slot
        std::vector<std::uint64_t> entries;
    };

    void close();
    bool openMapped(const std::string& path, const std::uint8_t* header, std::size_t headerLen);
    bool openLibrary(const std::string& path);
    bool mapCluster(std::uint64_t index, Cluster& out, std::string& why) const;
    // The longest run from guest `offset` (at most `count` bytes) of plain clusters lying
    // one after the other in the file: its file offset and length (0 if the first is not
    // plain). False with `why` on a damaged table.
    bool plainRun(std::uint64_t offset, std::uint64_t count, std::uint64_t& host,
                  std::uint64_t& length, std::string& why) const;

    std::intptr_t* handle_ = nullptr;  // libqcow's handle, for the variants not mapped here
    int fd_ = -1;
    std::uint64_t fileSize_ = 0;
    std::uint32_t clusterBits_ = 16;
    std::uint32_t version_ = 0;
    std::vector<std::uint64_t> l1_;
    mutable std::vector<L2Slot> l2Cache_;  // guarded by lock_
    mutable std::size_t l2Next_ = 0;
    bool noCopy_ = false;  // the kernel cannot copy from this file to the output
};

}  // namespace mudlark
