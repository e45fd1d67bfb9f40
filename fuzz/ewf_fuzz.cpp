// libFuzzer target: an Expert Witness (E01) segment read by Ewf1Image, from a memory file:
// the section chain, the volume section, the chunk tables and the header and hash sections at
// open, then reads over the start and the end of the media (plain and deflated chunks).
// Each input is tried as it is and with its section, table and volume checksums made right,
// so that mutations reach the checks behind the checksums.
#include <libdeflate.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "disk/ewf1_image.h"
#include "memory_file.h"

namespace {

std::uint64_t le64(const std::uint8_t* p) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
    return v;
}
std::uint32_t le32(const std::uint8_t* p) {
    return std::uint32_t(le64(p) & 0xFFFFFFFFu);
}
void putSum(std::vector<std::uint8_t>& b, std::size_t from, std::size_t n, std::size_t at) {
    if (at + 4 > b.size() || from + n > b.size()) return;
    const std::uint32_t s = libdeflate_adler32(1, b.data() + from, n);
    for (int i = 0; i < 4; ++i) b[at + i] = std::uint8_t(s >> (8 * i));
}

// Rewrites the checksums along the section chain.
void repair(std::vector<std::uint8_t>& b) {
    std::size_t off = 13;
    for (int step = 0; step < 1000 && off + 76 <= b.size() && off + 76 >= off; ++step) {
        putSum(b, off, 72, off + 72);
        const std::string type(reinterpret_cast<const char*>(&b[off]),
                               strnlen(reinterpret_cast<const char*>(&b[off]), 16));
        const std::size_t data = off + 76;
        if ((type == "table" || type == "table2") && data + 24 <= b.size()) {
            putSum(b, data, 20, data + 20);
            const std::uint64_t count = le32(&b[data]);
            if (count < b.size())
                putSum(b, data + 24, std::size_t(count) * 4, data + 24 + count * 4);
        } else if (type == "volume" || type == "disk") {
            putSum(b, data, 1048, data + 1048);
        }
        const std::uint64_t next = le64(&b[off + 16]);
        if (next <= off || next >= b.size()) return;
        off = std::size_t(next);
    }
}

void tryImage(const std::uint8_t* data, std::size_t size) {
    const MemoryFile file(data, size);
    if (file.fd < 0) return;
    if (auto image = mudlark::Ewf1Image::open({file.path})) {
        std::vector<std::uint8_t> buf(256 << 10);
        std::string why;
        const std::uint64_t media = image->mediaSize();
        // The first 256 KiB whole, then small reads across it, then the media's end.
        image->read(0, buf.data(), buf.size(), why);
        for (std::uint64_t at = 0; at < std::min<std::uint64_t>(media, 256 << 10); at += 3001)
            image->read(at, buf.data(), 5000, why);
        if (media > buf.size()) image->read(media - buf.size(), buf.data(), buf.size(), why);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    tryImage(data, size);
    std::vector<std::uint8_t> fixed(data, data + size);
    repair(fixed);
    tryImage(fixed.data(), fixed.size());
    return 0;
}
