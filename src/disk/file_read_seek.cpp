#include "disk/file_read_seek.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace mudlark {

std::string readWriteInterface::openHint(int err, bool isRoot) {
    if (err == EACCES && !isRoot)
        return "reading a drive needs root or membership of the 'disk' group";
    return {};
}

FileReadSeek::~FileReadSeek() {
    close();
}

void FileReadSeek::close() {
    if (handle >= 0) ::close(handle);
    handle = -1;
    size_ = 0;
    position_ = 0;
}

bool FileReadSeek::open(std::string path) {
    close();
    path_ = path;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        openErrno_ = errno;
        openError_ = std::strerror(openErrno_);
        return false;
    }
    struct stat st {};
    std::uint64_t bytes = 0;
    if (::fstat(fd, &st) == 0 && S_ISBLK(st.st_mode)) {
        std::uint64_t dev = 0;
        if (::ioctl(fd, BLKGETSIZE64, &dev) == 0) bytes = dev;
    } else if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        bytes = std::uint64_t(st.st_size);
    } else {
        off_t end = ::lseek(fd, 0, SEEK_END);
        if (end > 0) bytes = std::uint64_t(end);
    }
    handle = fd;
    size_ = bytes;
    position_ = 0;
    openError_.clear();
    openErrno_ = 0;
    return true;
}

bool FileReadSeek::read(void* destination, std::uint32_t count) {
    if (count == 0) return true;
    if (handle < 0) return false;
    // pread straight into the destination: bytes that arrived are followed by zeros, and a
    // read that gets nothing (end of device, error) leaves the destination as it was.
    auto* d = static_cast<std::uint8_t*>(destination);
    std::size_t got = 0;
    while (got < count) {
        ssize_t n = ::pread(handle, d + got, count - got, position_ + std::int64_t(got));
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (n == 0) break;
        got += std::size_t(n);
    }
    if (got > 0 && got < count) std::memset(d + got, 0, count - got);
    position_ += std::int64_t(got);
    return got == count;
}

std::int64_t FileReadSeek::readDirect(std::uint64_t offset, void* destination, std::size_t count,
                                      std::string* error) const {
    if (handle < 0) {
        if (error) *error = "the source is not open";
        return -1;
    }
    if (offset > std::uint64_t(INT64_MAX)) return 0;
    const std::int64_t got = preadAll(handle, destination, count, offset);
    if (got < 0 && error) *error = std::strerror(errno);
    return got;
}

std::int64_t preadAll(int fd, void* dst, std::size_t n, std::uint64_t at) {
    auto* d = static_cast<std::uint8_t*>(dst);
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r = ::pread(fd, d + got, n - got, off_t(at + got));
        if (r < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (r == 0) break;
        got += std::size_t(r);
    }
    return std::int64_t(got);
}

std::int64_t kernelCopy(int inFd, std::uint64_t offset, int outFd, std::uint64_t count) {
    loff_t in = loff_t(offset);
    std::uint64_t done = 0;
    while (done < count) {
        ssize_t n =
            ::copy_file_range(inFd, &in, outFd, nullptr,
                              std::size_t(std::min<std::uint64_t>(count - done, 1u << 30)), 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (done == 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS ||
                              errno == EOPNOTSUPP || errno == EBADF))
                return -1;  // a device, or file systems the kernel cannot copy between
            break;
        }
        if (n == 0) break;
        done += std::uint64_t(n);
    }
    return std::int64_t(done);
}

std::int64_t FileReadSeek::copyTo(int outFd, std::int64_t offset, std::uint64_t count) {
    if (handle < 0 || noCopy_ || offset < 0) return -1;
    const std::int64_t n = kernelCopy(handle, std::uint64_t(offset), outFd, count);
    if (n < 0) noCopy_ = true;
    return n;
}

bool FileReadSeek::seek(std::int64_t offset, std::uint32_t origin) {
    if (handle < 0) return false;
    return seekTarget(offset, origin, position_, size_, position_);
}

}  // namespace mudlark
