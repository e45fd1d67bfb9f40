// The concrete sector reader: a block device or an image file, opened read-only, read with
// pread at the reader's own position (so no other handle can move it).
#pragma once

#include "disk/read_write_interface.h"

namespace mudlark {

class FileReadSeek : public readWriteInterface {
  public:
    FileReadSeek() = default;
    ~FileReadSeek() override;
    FileReadSeek(const FileReadSeek&) = delete;
    FileReadSeek& operator=(const FileReadSeek&) = delete;

    bool open(std::string path) override;
    bool read(void* destination, std::uint32_t count) override;
    bool seek(std::int64_t offset, std::uint32_t origin) override;
    std::int64_t readDirect(std::uint64_t offset, void* destination, std::size_t count,
                            std::string* error = nullptr) const override;
    // copy_file_range from an image file (`offset` absolute) (in-kernel, no copy through user
    // space); -1 for a device or where the kernel cannot copy between the two files.
    std::int64_t copyTo(int outFd, std::int64_t offset, std::uint64_t count) override;
    std::uint64_t sizeBytes() const override { return size_; }
    bool isOpen() const override { return handle >= 0; }
    const std::string& path() const { return path_; }
    std::int64_t position() const { return position_; }

    int handle = -1;

  private:
    void close();
    std::uint64_t size_ = 0;
    std::int64_t position_ = 0;
    std::string path_;
    bool noCopy_ = false;  // copy_file_range refused once: not tried again
};

// pread until `n` bytes arrived: the bytes read (fewer only at the end of the file), or -1
// on an error (errno set).
std::int64_t preadAll(int fd, void* dst, std::size_t n, std::uint64_t at);

// Copies up to `count` bytes at `offset` of `inFd` into `outFd` (at its position) in the
// kernel. Returns the bytes copied (fewer at the end of the input), or -1 when the kernel
// cannot copy between the two and nothing was copied: the caller then reads and writes.
std::int64_t kernelCopy(int inFd, std::uint64_t offset, int outFd, std::uint64_t count);

}  // namespace mudlark
