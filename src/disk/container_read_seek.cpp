#include "disk/container_read_seek.h"

#include <cerrno>
#include <cstring>

#include "disk/file_read_seek.h"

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

std::string ContainerReadSeek::cutShortText(const std::string& format, const std::string& what,
                                            std::uint64_t at) {
    return "the " + format + " image is cut short: " + what + " at byte " + std::to_string(at) +
           " of the file lies past its end";
}

bool ContainerReadSeek::readFileBytes(int fd, std::uint8_t* d, std::size_t n, std::uint64_t host,
                                      std::uint64_t pos, const std::string& format,
                                      std::string& why) {
    const std::int64_t got = preadAll(fd, d, n, host);
    if (got < 0) {
        why = format + " read failed: " + std::string(std::strerror(errno));
        return false;
    }
    if (std::size_t(got) < n) {
        why = cutShortText(
            format, "the data of byte " + std::to_string(pos + std::uint64_t(got)) + " of the disk",
            host + std::uint64_t(got));
        return false;
    }
    return true;
}

}  // namespace mudlark
