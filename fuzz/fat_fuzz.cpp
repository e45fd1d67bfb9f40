// libFuzzer target for the FAT16 and FAT32 readers: the input's first byte picks the reader,
// the mode and the formatted-drive flag; the rest is the volume, read through MemReadSeek.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "disk/mem_read_seek.h"
#include "fs/fat/fat16.h"
#include "fs/fat/fat32.h"

using namespace mudlark;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 513 || size > (8u << 20)) return 0;
    const std::uint8_t flags = data[0];
    MemReadSeek source(std::vector<std::uint8_t>(data + 1, data + size));
    Fat32Class fat32;
    Fat16Class fat16;
    FatReaderBase& reader = (flags & 1) ? static_cast<FatReaderBase&>(fat32) : fat16;
    VolumeEntry v;
    v.fileSystem = (flags & 1) ? "FAT32" : "FAT16";
    v.sizeText = "8  MB";
    reader.attach(VolumeView(&source, 0), v);
    const bool advanced = (flags & 4) != 0;
    ScanOptions options;
    options.formatted = (flags & 2) != 0;
    options.mode = advanced ? ScanMode::Advanced : ScanMode::Standard;
    if (advanced) {
        options.fatSector = (flags >> 3) & 7;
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
    reader.countFiles(reader.rootNode());
    return 0;
}
