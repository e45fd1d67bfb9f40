#include "base/file_sink.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "disk/read_write_interface.h"

namespace mudlark {

bool FileSink::write(const std::uint8_t* p, std::size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd_, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            error = std::strerror(errno);
            return false;
        }
        p += w;
        n -= std::size_t(w);
        total += std::uint64_t(w);
    }
    holeAtEnd_ = false;
    return true;
}

bool FileSink::zeros(std::uint64_t n) {
    if (n == 0) return true;
    if (n > std::uint64_t(INT64_MAX) - total) {
        error = "file too large";
        return false;
    }
    // Zero runs become holes: sparse files stay sparse and cost no writes.
    if (::lseek(fd_, off_t(n), SEEK_CUR) < 0) {
        error = std::strerror(errno);
        return false;
    }
    total += n;
    holeAtEnd_ = true;
    return true;
}

std::int64_t FileSink::copyFrom(readWriteInterface& source, std::uint64_t offset, std::uint64_t n) {
    if (offset > std::uint64_t(INT64_MAX)) return -1;
    const std::int64_t c = source.copyTo(fd_, std::int64_t(offset), n);
    if (c > 0) {
        total += std::uint64_t(c);
        holeAtEnd_ = false;
    }
    return c;
}

bool FileSink::finish() {
    if (holeAtEnd_ && ::ftruncate(fd_, off_t(total)) != 0) {
        error = std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace mudlark
