// Helpers of the FAT reader tests: scanning an image through the common reader surface and
// looking up entries by path.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/mudlark_state.h"
#include "disk/file_read_seek.h"
#include "disk/mem_read_seek.h"
#include "fs/fat/fat16.h"
#include "fs/fat/fat32.h"
#include "support/fixtures.h"

namespace mudlark::test {

inline std::vector<std::uint8_t> readWholeFile(const std::string& path) {
    // A path that cannot be opened gives an empty vector, because the stream iterator starts at
    // its end.
    std::ifstream f(path, std::ios::binary);
    return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(f)),
                                     std::istreambuf_iterator<char>());
}

// "line 1\nline 2\n..." as `seq -f 'line %g'` writes it.
inline std::string lines(int from, int to) {
    std::string s;
    for (int i = from; i <= to; ++i) s += "line " + std::to_string(i) + "\n";
    return s;
}

struct ScannedVolume {
    // fat is attached to a view of source.get(). It is declared after source, so it is destroyed
    // first and never outlives the data it reads.
    std::unique_ptr<readWriteInterface> source;
    std::unique_ptr<FatReaderBase> fat;
    std::map<std::string, NodeId> paths;  // "/Docs/Sub/deep.txt" -> node
    bool ok = false;

    NodeId at(const std::string& path) const {
        auto it = paths.find(path);
        // A path that was never indexed gives kNoNode.
        return it == paths.end() ? kNoNode : it->second;
    }

    void index(NodeId node, const std::string& prefix) {
        // The walk is depth first. The root's prefix "" makes paths like "/hello.txt". Two
        // children with one name keep the later node.
        std::vector<NodeId> kids;
        fat->children(node, kids);
        for (NodeId k : kids) {
            std::string p = prefix + "/" + fat->info(k).name;
            paths[p] = k;
            if (fat->info(k).isFolder()) index(k, p);
        }
    }
};

// Scans `source` (owned) as FAT32 or FAT16 in `mode`.
inline ScannedVolume scanFat(std::unique_ptr<readWriteInterface> source, bool fat32,
                             ScanMode mode = ScanMode::Standard, std::int64_t fatSector = -1,
                             int sectorsPerCluster = 0, bool formatted = false) {
    ScannedVolume v;
    v.source = std::move(source);
    if (fat32)
        v.fat = std::make_unique<Fat32Class>();
    else
        v.fat = std::make_unique<Fat16Class>();
    VolumeEntry vol;
    vol.fileSystem = fat32 ? "FAT32" : "FAT16";
    // Integer division by 1 MiB, so a 64 MiB image gives "64  MB".
    vol.sizeText = std::to_string(v.source->sizeBytes() / 1048576) + "  MB";
    v.fat->attach(VolumeView(v.source.get(), 0), vol);
    ScanOptions options;
    options.mode = mode;
    options.fatSector = fatSector;
    options.sectorsPerCluster = sectorsPerCluster;
    options.formatted = formatted;
    ScanControl control;
    v.ok = v.fat->scan(options, nullObserver(), control);
    // Paths are indexed only after a successful scan. After a failure, every at() returns kNoNode.
    if (v.ok) v.index(v.fat->rootNode(), "");
    return v;
}

inline std::unique_ptr<readWriteInterface> openImage(const std::string& path) {
    auto r = std::make_unique<FileReadSeek>();
    // A failed open is recorded as a non-fatal test failure, and the reader is still returned.
    EXPECT_TRUE(r->open(path)) << path;
    return r;
}

inline std::unique_ptr<readWriteInterface> memImage(std::vector<std::uint8_t> bytes) {
    // The vector is taken by value and moved in, so a test's edited copy becomes the image's only
    // storage.
    return std::make_unique<MemReadSeek>(std::move(bytes));
}

}  // namespace mudlark::test
