// libFuzzer target for the HFS+ reader: the input's first byte picks the mode; the rest is the
// volume, read through MemReadSeek. The tree is walked, every file read in part, and the free
// ranges taken.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "disk/mem_read_seek.h"
#include "fs/hfsplus/hfsplus.h"

using namespace mudlark;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1537 || size > (8u << 20)) return 0;
    MemReadSeek source(std::vector<std::uint8_t>(data + 1, data + size));
    HFSP reader;
    VolumeEntry v;
    v.fileSystem = "HFS+";
    reader.attach(VolumeView(&source, 0), v);
    ScanControl control;
    ScanOptions options;
    options.mode = (data[0] & 1) ? ScanMode::Deep : ScanMode::Standard;
    if (!reader.scan(options, nullObserver(), control)) return 0;
    std::vector<NodeId> stack{reader.rootNode()}, kids;
    std::vector<std::uint8_t> buf;
    std::size_t visited = 0;
    while (!stack.empty() && visited < 100000) {
        const NodeId n = stack.back();
        stack.pop_back();
        kids.clear();
        reader.children(n, kids);
        for (NodeId k : kids) {
            ++visited;
            const NodeInfo i = reader.info(k);
            reader.formatEntryTimes(k);
            if (i.isFolder())
                stack.push_back(k);
            else
                reader.readFileData(k, buf, 1 << 16);
        }
    }
    std::vector<ByteRange> free;
    reader.freeRanges(free);
    return 0;
}
