// Sector reader for Expert Witness images (E01/Ex01 segment sets, also SMART .s01), through
// libewf. The handle is not safe for concurrent use: every read takes the reader's lock.
#pragma once

#include <cstdint>
#include <mutex>

#include "disk/container_read_seek.h"

namespace mudlark {

class EwfReadSeek : public ContainerReadSeek {
  public:
    EwfReadSeek() = default;
    ~EwfReadSeek() override;
    EwfReadSeek(const EwfReadSeek&) = delete;
    EwfReadSeek& operator=(const EwfReadSeek&) = delete;

    // `path` is any segment of the set; the set is found from its name (E01, E02, ...).
    bool open(std::string path) override;
    std::int64_t readDirect(std::uint64_t offset, void* destination, std::size_t count,
                            std::string* error = nullptr) const override;

  private:
    void close();
    std::intptr_t* handle_ = nullptr;  // libewf_handle_t*
    mutable std::mutex lock_;
    mutable std::uint32_t checksumErrors_ = 0;  // seen so far: a new one fails the read
};

}  // namespace mudlark
