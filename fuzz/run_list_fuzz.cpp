// libFuzzer target for the NTFS run-list decoder on its own: the first byte scales the
// cluster count the runs may cover, the rest is the mapping-pairs list.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fs/ntfs/ntfs_layout.h"

using namespace mudlark;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1 || size > 1024) return 0;
    const std::uint64_t vcnCount = data[0] == 0xFF ? ~0ULL : std::uint64_t(data[0]) << 8;
    std::vector<ntfsfmt::DataRun> runs;
    ntfsfmt::decodeRunList(Bytes(data + 1, size - 1), vcnCount, runs);
    return 0;
}
