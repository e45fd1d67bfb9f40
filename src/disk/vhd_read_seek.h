// Sector reader for VHD images (Virtual PC / Hyper-V, fixed and dynamic), mapped here: the
// footer (at the end, or its copy at the start of a dynamic disk whose file was cut short),
// the dynamic header and the block allocation table are checked at open; a block's sector
// bitmap says which of its sectors hold data (the others read as zeros) and is kept in a
// small cache. Data runs are read with pread, or copied in the kernel when saving. Every
// offset is checked against the file's real size: what lies past a cut fails its reads with
// a reason. Differencing disks are refused with their parent's name.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/recent_cache.h"
#include "disk/container_read_seek.h"

namespace mudlark {

class VhdReadSeek : public ContainerReadSeek {
  public:
    VhdReadSeek() = default;
    ~VhdReadSeek() override;
    VhdReadSeek(const VhdReadSeek&) = delete;
    VhdReadSeek& operator=(const VhdReadSeek&) = delete;

    bool open(std::string path) override;
    std::int64_t readDirect(std::uint64_t offset, void* destination, std::size_t count,
                            std::string* error = nullptr) const override;
    // Runs of data sectors lying one after another in the file are copied in the kernel;
    // anything else returns 0: the caller reads.
    std::int64_t copyTo(int outFd, std::int64_t offset, std::uint64_t count) override;

  private:
    // Where the bytes at a disk offset are: in the file (`host`), or zeros, for `length`
    // bytes.
    struct Piece {
        bool data = false;
        std::uint64_t host = 0;
        std::uint64_t length = 0;
    };

    void close();
    // readDirect's work, once the reader is known to be open and the read clamped.
    bool readBytes(std::uint64_t offset, std::uint8_t* d, std::size_t want, std::string& why) const;
    bool mapAt(std::uint64_t offset, Piece& out, std::string& why) const;
    std::string cutShort(const std::string& what, std::uint64_t at) const;

    int fd_ = -1;
    std::uint64_t fileSize_ = 0;
    bool fixed_ = false;
    std::uint32_t blockBytes_ = 0;
    std::uint32_t bitmapBytes_ = 0;
    std::vector<std::uint32_t> bat_;                          // sector of each block, or 0xFFFFFFFF
    mutable RecentCache<std::vector<std::uint8_t>> bitmaps_;  // by block; guarded by lock_
    bool noCopy_ = false;
};

}  // namespace mudlark
