// Sector reader for VHD (fixed, dynamic) and VHDX disk images, through libvhdi. The
// library's handle is not safe for concurrent use: every read takes the reader's lock.
#pragma once

#include <cstdint>

#include "disk/container_read_seek.h"

namespace mudlark {

class VhdiReadSeek : public ContainerReadSeek {
  public:
    VhdiReadSeek() = default;
    ~VhdiReadSeek() override;
    VhdiReadSeek(const VhdiReadSeek&) = delete;
    VhdiReadSeek& operator=(const VhdiReadSeek&) = delete;

    bool open(std::string path) override;
    std::int64_t readDirect(std::uint64_t offset, void* destination, std::size_t count,
                            std::string* error = nullptr) const override;

  private:
    void close();
    std::intptr_t* handle_ = nullptr;  // the library's handle
};

}  // namespace mudlark
