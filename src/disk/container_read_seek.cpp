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
    std::int64_t base = 0;
    if (origin == 1)
        base = position_;
    else if (origin == 2)
        base = std::int64_t(size_);
    else if (origin != 0)
        return false;
    std::int64_t sum = 0;
    if (__builtin_add_overflow(offset, baseOffset, &sum)) return false;
    if (__builtin_add_overflow(sum, base, &sum)) return false;
    if (sum < 0) return false;
    position_ = sum;
    return true;
}

bool ContainerReadSeek::openFailed(const std::string& what, const std::string& detail) {
    open_ = false;
    size_ = 0;
    openError_ = detail.empty() ? what : what + ": " + detail;
    return false;
}

}  // namespace mudlark
