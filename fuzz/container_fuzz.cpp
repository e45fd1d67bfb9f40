// libFuzzer target: any image container opened by openSource from a memory file (recognised
// by content: E01 through libewf or our own reader, VHD/VHDX, VMDK, QCOW, split raw), then
// read at its start and end.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "disk/open_source.h"
#include "memory_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const MemoryFile file(data, size);
    if (file.fd < 0) return 0;
    mudlark::OpenedSource s = mudlark::openSource(file.path);
    if (s.reader) {
        std::vector<std::uint8_t> buf(256 << 10);
        std::string why;
        const std::uint64_t media = s.reader->sizeBytes();
        s.reader->readDirect(0, buf.data(), buf.size(), &why);
        for (std::uint64_t at = 0; at < std::min<std::uint64_t>(media, 256 << 10); at += 7001)
            s.reader->readDirect(at, buf.data(), 5000, &why);
        if (media > buf.size())
            s.reader->readDirect(media - buf.size(), buf.data(), buf.size(), &why);
    }
    return 0;
}
