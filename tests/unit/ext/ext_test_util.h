// Helpers of the ext reader tests: the images of tests/fixtures/ext_image.sh, the source tree
// they were made from, and scanning through the common reader surface.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "disk/file_read_seek.h"
#include "disk/mem_read_seek.h"
#include "fs/ext2/ext2.h"
#include "support/fixtures.h"

namespace mudlark::test {

inline bool haveExtTools() {
    return haveTool("mke2fs") && haveTool("debugfs") && haveTool("python3");
}

// The cached image of `type` ("ext2", "ext3", "ext4") with `blockSize`-byte blocks.
inline std::string extImage(const std::string& type, int blockSize = 4096) {
    return fixtureImage("ext_image.sh", type + "_" + std::to_string(blockSize) + ".img",
                        {type, std::to_string(blockSize)});
}

inline std::vector<std::uint8_t> readWholeFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(f)),
                                     std::istreambuf_iterator<char>());
}

// Makes the source tree of the images again in `dir` (the builder's content is deterministic).
inline bool makeExtTree(const std::string& dir) {
    const std::string cmd = "bash -c 'source \"" MUDLARK_FIXTURE_DIR
                            "/ext_common.sh\" && ext_tree \"" +
                            dir + "\"' >/dev/null 2>&1";
    return runCommand(cmd) == 0;
}

struct ExtVolume {
    std::unique_ptr<readWriteInterface> source;
    std::unique_ptr<ext2Class> ext = std::make_unique<ext2Class>();
    std::map<std::string, NodeId> paths;  // "/docs/readme.txt" -> node
    bool ok = false;

    NodeId at(const std::string& path) const {
        auto it = paths.find(path);
        return it == paths.end() ? kNoNode : it->second;
    }
    void index(NodeId node, const std::string& prefix) {
        std::vector<NodeId> kids;
        ext->children(node, kids);
        for (NodeId k : kids) {
            const std::string p = prefix + "/" + ext->info(k).name;
            paths.emplace(p, k);
            if (ext->info(k).isFolder()) index(k, p);
        }
    }
};

inline ExtVolume scanExt(std::unique_ptr<readWriteInterface> source) {
    ExtVolume v;
    v.source = std::move(source);
    VolumeEntry vol;
    vol.fileSystem = "extX";
    v.ext->attach(VolumeView(v.source.get(), 0), vol);
    ScanControl control;
    v.ok = v.ext->scan(ScanOptions{}, nullObserver(), control);
    if (v.ok) v.index(v.ext->rootNode(), "");
    return v;
}

inline std::unique_ptr<readWriteInterface> openImage(const std::string& path) {
    auto r = std::make_unique<FileReadSeek>();
    EXPECT_TRUE(r->open(path)) << path;
    return r;
}

inline std::unique_ptr<readWriteInterface> memImage(std::vector<std::uint8_t> bytes) {
    return std::make_unique<MemReadSeek>(std::move(bytes));
}

}  // namespace mudlark::test
