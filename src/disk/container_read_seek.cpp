#include "disk/container_read_seek.h"

#include <cstring>

namespace mudlark {

bool ContainerReadSeek::read(void* destination, std::uint32_t count) {
    if (count == 0) return true;
    if (!open_ || position_ < 0) return false;
    std::int64_t got = readDirect(std::uint64_t(position_), destination, count);
    if (got <= 0) return false;
    auto* d = static_cast<std::uint8_t*>(destination);
    if (std::uint32_t(got) < count) std::memset(d + got, 0, count - std::uint32_t(got));
    position_ += got;
    return std::uint32_t(got) == count;
}

bool ContainerReadSeek::seek(std::int64_t offset, std::uint32_t origin) {
    if (!open_) return false;
    return seekTarget(offset, origin, position_, size_, position_);
}

bool ContainerReadSeek::openFailed(const std::string& what, const std::string& detail) {
    open_ = false;
    size_ = 0;
    openError_ = detail.empty() ? what : what + ": " + detail;
    return false;
}

}  // namespace mudlark
