// libFuzzer target for one FAT directory: a small, well-formed FAT16 volume whose root area
// and first data cluster (cluster 2, a one-cluster chain) hold the input; the standard scan
// reads it, and the tree is walked with every file's first bytes read. (The advanced sweep
// over whole volumes is fat_fuzz's.)
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "disk/mem_read_seek.h"
#include "fs/fat/fat16.h"

using namespace mudlark;

namespace {

constexpr std::uint32_t kSectors = 4200, kReserved = 1, kFatSectors = 17, kRootEntries = 512;
constexpr std::uint32_t kRootSectors = kRootEntries * 32 / 512;
constexpr std::size_t kRootAt = (kReserved + kFatSectors) * 512;
constexpr std::size_t kDataAt = kRootAt + kRootSectors * 512;
constexpr std::size_t kCluster = 512;  // one sector: 4150 clusters make it FAT16

void put16(std::uint8_t* p, std::uint16_t v) {
    p[0] = std::uint8_t(v), p[1] = std::uint8_t(v >> 8);
}

std::vector<std::uint8_t> emptyVolume() {
    std::vector<std::uint8_t> v(std::size_t(kSectors) * 512, 0);
    std::uint8_t* b = v.data();
    b[0] = 0xEB, b[1] = 0x3C, b[2] = 0x90;
    std::memcpy(b + 3, "MUDLARK ", 8);
    put16(b + 11, 512);
    b[13] = 1;
    put16(b + 14, kReserved);
    b[16] = 1;
    put16(b + 17, kRootEntries);
    put16(b + 19, kSectors);
    b[21] = 0xF8;
    put16(b + 22, kFatSectors);
    b[510] = 0x55, b[511] = 0xAA;
    std::uint8_t* fat = b + kReserved * 512;
    put16(fat, 0xFFF8), put16(fat + 2, 0xFFFF), put16(fat + 4, 0xFFFF);  // cluster 2: one
    return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > kRootSectors * 512) return 0;
    // One volume for every run (a fresh 2 MiB copy per run would dominate the time): the
    // root area and cluster 2 are rewritten from the input, the rest never changes.
    static MemReadSeek source(emptyVolume());
    std::uint8_t* v = source.data().data();
    std::memset(v + kRootAt, 0, kRootSectors * 512);
    std::memcpy(v + kRootAt, data, std::min<std::size_t>(size, kRootSectors * 512));
    std::memset(v + kDataAt, 0, kCluster);
    std::memcpy(v + kDataAt, data, std::min<std::size_t>(size, kCluster));
    for (ScanMode mode : {ScanMode::Standard}) {
        Fat16Class reader;
        VolumeEntry e;
        e.fileSystem = "FAT16";
        e.sizeText = "2  MB";
        reader.attach(VolumeView(&source, 0), e);
        ScanOptions options;
        options.mode = mode;
        ScanControl control;
        if (!reader.scan(options, nullObserver(), control)) continue;
        std::vector<NodeId> stack{reader.rootNode()}, kids;
        std::vector<std::uint8_t> bytes;
        for (std::size_t visited = 0; !stack.empty() && visited < 10000;) {
            const NodeId n = stack.back();
            stack.pop_back();
            kids.clear();
            reader.children(n, kids);
            for (NodeId k : kids) {
                ++visited;
                const NodeInfo i = reader.info(k);
                reader.attributeText(k);
                if (i.isFolder())
                    stack.push_back(k);
                else
                    reader.readFileData(k, bytes, 4096);
            }
        }
    }
    return 0;
}
