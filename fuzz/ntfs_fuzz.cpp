// libFuzzer target for the NTFS reader: the input is a volume (boot sector, MFT, data) read
// through MemReadSeek; the decoders also get the raw bytes directly.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "disk/mem_read_seek.h"
#include "fs/ntfs/lznt1.h"
#include "fs/ntfs/ntfs.h"
#include "fs/ntfs/ntfs_layout.h"

using namespace mudlark;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The decoders on their own.
    {
        std::vector<ntfsfmt::DataRun> runs;
        ntfsfmt::decodeRunList(Bytes(data, size), ~0ULL, runs);
        std::vector<std::uint8_t> rec(data, data + std::min<std::size_t>(size, 4096));
        ntfsfmt::applyFixups(rec);
        ntfsfmt::AttributeWalker w(rec);
        ntfsfmt::Attribute a;
        ntfsfmt::FileName fn;
        while (w.next(a))
            if (!a.nonResident && a.valueLength)
                ntfsfmt::parseFileName(Bytes(&rec[a.valueOffset], a.valueLength), fn);
        std::vector<std::uint8_t> out(65536);
        lznt1Decompress(Bytes(data, size), out.data(), out.size());
    }
    if (size < 512 || size > (8u << 20)) return 0;

    // The whole reader: scan, walk the tree, read every file's first bytes.
    MemReadSeek source(std::vector<std::uint8_t>(data, data + size));
    ntfs reader;
    VolumeEntry v;
    v.fileSystem = "NTFS";
    v.sizeText = "1  MB";
    reader.attach(VolumeView(&source, 0), v);
    ScanControl control;
    if (!reader.scan(ScanOptions{}, nullObserver(), control)) return 0;
    std::vector<NodeId> stack{reader.rootNode()}, kids;
    std::vector<std::uint8_t> bytes;
    std::size_t visited = 0;
    while (!stack.empty() && visited < 100000) {
        NodeId n = stack.back();
        stack.pop_back();
        reader.children(n, kids);
        for (NodeId c : kids) {
            ++visited;
            NodeInfo i = reader.info(c);
            reader.formatEntryTimes(c);
            if (i.isFolder())
                stack.push_back(c);
            else
                reader.readFileData(c, bytes, 1u << 20);
        }
    }
    return 0;
}
