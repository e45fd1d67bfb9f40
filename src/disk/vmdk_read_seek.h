// Sector reader for VMDK disk images (monolithic or split sparse, flat, stream-optimised)
// through libvmdk; the extent files are found beside the descriptor. The library's handle is
// not safe for concurrent use: every read takes the reader's lock.
#pragma once

#include <cstdint>
#include <mutex>

#include "disk/container_read_seek.h"

namespace mudlark {

class VmdkReadSeek : public ContainerReadSeek {
  public:
    VmdkReadSeek() = default;
    ~VmdkReadSeek() override;
    VmdkReadSeek(const VmdkReadSeek&) = delete;
    VmdkReadSeek& operator=(const VmdkReadSeek&) = delete;

    bool open(std::string path) override;
    std::int64_t readDirect(std::uint64_t offset, void* destination, std::size_t count,
                            std::string* error = nullptr) const override;

  private:
    void close();
    std::intptr_t* handle_ = nullptr;  // the library's handle
    mutable std::mutex lock_;
};

}  // namespace mudlark
