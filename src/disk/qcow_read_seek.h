// Sector reader for QCOW and QCOW2 disk images (plain or compressed clusters) through
// libqcow. The library's handle is not safe for concurrent use: every read takes the
// reader's lock.
#pragma once

#include <cstdint>
#include <mutex>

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

  private:
    void close();
    std::intptr_t* handle_ = nullptr;  // the library's handle
    mutable std::mutex lock_;
};

}  // namespace mudlark
