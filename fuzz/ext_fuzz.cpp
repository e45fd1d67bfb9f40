// libFuzzer target for the ext2/ext3/ext4 reader: the input is the volume, read through
// MemReadSeek; every listed file is streamed into a bounded memory sink.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "disk/mem_read_seek.h"
#include "fs/ext2/ext2.h"

using namespace mudlark;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2048 || size > (8u << 20)) return 0;
    MemReadSeek source(std::vector<std::uint8_t>(data, data + size));
    ext2Class reader;
    VolumeEntry v;
    v.fileSystem = "extX";
    reader.attach(VolumeView(&source, 0), v);
    ScanControl control;
    if (!reader.scan(ScanOptions{}, nullObserver(), control)) return 0;
    std::vector<NodeId> stack{reader.rootNode()}, kids;
    std::vector<std::uint8_t> out;
    std::size_t visited = 0;
    while (!stack.empty() && ++visited < 100000) {
        const NodeId n = stack.back();
        stack.pop_back();
        reader.children(n, kids);
        for (NodeId k : kids) {
            const NodeInfo i = reader.info(k);
            (void)reader.formatEntryTimes(k);
            if (i.isFolder()) {
                stack.push_back(k);
            } else {
                MemorySink sink(out, 1 << 16);
                out.clear();
                (void)reader.readFile(k, sink);
            }
        }
    }
    std::vector<ByteRange> free;
    (void)reader.freeRanges(free);
    return 0;
}
