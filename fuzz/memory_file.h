// The fuzz input as a file, for readers that open a path: a memory file holding the bytes,
// reached through /proc/self/fd. Closed when it goes out of scope.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

struct MemoryFile {
    int fd = -1;
    std::string path;
    MemoryFile(const std::uint8_t* data, std::size_t size) {
        fd = memfd_create("fuzz", 0);
        if (fd < 0) return;
        std::size_t put = 0;
        while (put < size) {
            const ssize_t n = ::write(fd, data + put, size - put);
            if (n <= 0) break;
            put += std::size_t(n);
        }
        path = "/proc/self/fd/" + std::to_string(fd);
    }
    ~MemoryFile() {
        if (fd >= 0) ::close(fd);
    }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;
};
