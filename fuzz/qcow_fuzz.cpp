// libFuzzer target: a QCOW or QCOW2 image (any version, compressed clusters, extended L2
// entries) opened by QcowReadSeek from a memory file, then read at its start and end and
// copied in the kernel into another memory file.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "disk/qcow_read_seek.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const int fd = memfd_create("qcow", 0);
    if (fd < 0) return 0;
    std::size_t put = 0;
    while (put < size) {
        const ssize_t n = ::write(fd, data + put, size - put);
        if (n <= 0) break;
        put += std::size_t(n);
    }
    mudlark::QcowReadSeek reader;
    if (reader.open("/proc/self/fd/" + std::to_string(fd))) {
        std::vector<std::uint8_t> buf(256 << 10);
        std::string why;
        const std::uint64_t media = reader.sizeBytes();
        reader.readDirect(0, buf.data(), buf.size(), &why);
        for (std::uint64_t at = 0; at < std::min<std::uint64_t>(media, 256 << 10); at += 3001)
            reader.readDirect(at, buf.data(), 5000, &why);
        if (media > buf.size()) reader.readDirect(media - buf.size(), buf.data(), buf.size(), &why);
        const int out = memfd_create("copy", 0);
        if (out >= 0) {
            reader.copyTo(out, 0, std::min<std::uint64_t>(media, 256 << 10));
            ::close(out);
        }
    }
    ::close(fd);
    return 0;
}
