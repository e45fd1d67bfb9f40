// libFuzzer target for the exFAT reader: the input's first byte picks the mode, the
// formatted-drive flag and the advanced geometry; the rest is the volume, read through
// MemReadSeek. The entry-set decoders are also run over the raw bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "disk/mem_read_seek.h"
#include "disk/volume_view.h"
#include "fs/fat/exfat.h"

using namespace mudlark;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 513 || size > (8u << 20)) return 0;
    const std::uint8_t flags = data[0];
    const Bytes raw(data + 1, size - 1);
    ExFatEntry e;
    std::u16string name;
    for (std::size_t o = 0; o + 32 <= raw.size() && o < 65536; o += 32) {
        std::size_t slots = 0;
        decodeEntrySet(raw, o, e, name, slots);
        sweepEntrySet(raw, o);
    }
    MemReadSeek source(std::vector<std::uint8_t>(raw.begin(), raw.end()));
    Fat64Class reader;
    VolumeEntry v;
    v.fileSystem = "FAT64";
    reader.attach(VolumeView(&source, 0, source.sizeBytes()), v);
    ScanOptions options;
    options.formatted = (flags & 2) != 0;
    if (flags & 4) {
        options.mode = ScanMode::Advanced;
        options.heapSector = (flags >> 3) & 7;
        options.fatSector = 1;
        options.sectorsPerCluster = 1 << ((flags >> 6) & 3);
    }
    ScanControl control;
    if (!reader.scan(options, nullObserver(), control)) return 0;

    // Walk the tree and read the first bytes of every file.
    std::vector<NodeId> stack{reader.rootNode()}, kids;
    std::vector<std::uint8_t> buf;
    std::size_t visited = 0;
    while (!stack.empty() && visited < 100000) {
        NodeId n = stack.back();
        stack.pop_back();
        kids.clear();
        reader.children(n, kids);
        for (NodeId k : kids) {
            ++visited;
            NodeInfo i = reader.info(k);
            reader.formatEntryTimes(k);
            reader.fileTimes(k);
            if (i.isFolder())
                stack.push_back(k);
            else
                reader.readFileData(k, buf, 65536);
        }
    }
    std::vector<ByteRange> ranges;
    reader.freeRanges(ranges);
    return 0;
}
