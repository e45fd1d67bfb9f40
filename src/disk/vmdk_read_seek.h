// Sector reader for VMDK disk images (monolithic or split sparse, flat, stream-optimised)
// through libvmdk; the extent files are found beside the descriptor. The library's handle is
// not safe for concurrent use: every read takes the reader's lock.
#pragma once

#include <cstdint>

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
    bool linkSelf(const std::string& path, const std::string& recordedName);
    std::intptr_t* handle_ = nullptr;  // the library's handle
    // A renamed single-file VMDK still names its old self as its extent: a private folder
    // holding a link under that name lets the library find it (removed by close()).
    std::string linkDir_;
};

}  // namespace mudlark
