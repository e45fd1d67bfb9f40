// libFuzzer target: a QCOW or QCOW2 image (any version, compressed clusters, extended L2
// entries) opened by QcowReadSeek from a memory file, then read at its start and end and
// copied in the kernel into another memory file.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "disk/qcow_read_seek.h"
#include "memory_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const MemoryFile file(data, size);
    if (file.fd < 0) return 0;
    mudlark::QcowReadSeek reader;
    if (reader.open(file.path)) {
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
    return 0;
}
