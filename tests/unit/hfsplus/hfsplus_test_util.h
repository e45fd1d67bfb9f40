// Helpers of the HFS+ reader tests: the committed images (made by the kernel's hfsplus driver),
// a scan through the common reader surface over the image bytes, and lookups by path.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "disk/mem_read_seek.h"
#include "fs/hfsplus/hfsplus.h"
#include "support/bytes.h"
#include "support/fixtures.h"

namespace mudlark::test {

inline std::vector<std::uint8_t> readWholeFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(f)),
                                     std::istreambuf_iterator<char>());
}

// The bytes of a committed image: "plain.img", "journaled.img", "hfsx.img".
inline std::vector<std::uint8_t> hfsImage(const std::string& name) {
    return readWholeFile(fixtureImage("hfsplus_image.sh", "hfsplus_" + name, {name}));
}

// The reference copy of a file that the builder put into the images.
inline std::string referenceFile(const std::string& name) {
    std::string out;
    runCommand(
        "xz -dc '" MUDLARK_FIXTURE_DIR "/hfsplus_files.tar.xz' | tar -xOf - './" + name + "'",
        &out);
    return out;
}

struct ScannedHfs {
    std::unique_ptr<MemReadSeek> source;
    std::unique_ptr<HFSP> hfs;
    std::map<std::string, NodeId> paths;  // "/Docs/small.bin" -> node
    bool ok = false;

    NodeId at(const std::string& path) const {
        auto it = paths.find(path);
        return it == paths.end() ? kNoNode : it->second;
    }
    void index(NodeId node, const std::string& prefix, int depth = 0) {
        std::vector<NodeId> kids;
        hfs->children(node, kids);
        for (NodeId k : kids) {
            const std::string p = prefix + "/" + hfs->info(k).name;
            EXPECT_EQ(paths.count(p), 0u) << "listed twice: " << p;
            paths[p] = k;
            if (hfs->info(k).isFolder() && depth < 64) index(k, p, depth + 1);
        }
    }
    std::string data(const std::string& path, SaveResult* result = nullptr) {
        std::vector<std::uint8_t> out;
        MemorySink sink(out, UINT64_MAX);
        SaveResult r = hfs->readFile(at(path), sink);
        if (result) *result = r;
        return std::string(out.begin(), out.end());
    }
};

inline ScannedHfs scanHfs(std::vector<std::uint8_t> bytes, ScanMode mode = ScanMode::Standard,
                          std::uint64_t startSector = 0) {
    ScannedHfs v;
    v.source = std::make_unique<MemReadSeek>(std::move(bytes));
    v.hfs = std::make_unique<HFSP>();
    VolumeEntry vol;
    vol.fileSystem = "HFS+";
    vol.startSector = startSector;
    v.hfs->attach(VolumeView(v.source.get(), startSector * 512), vol);
    ScanControl control;
    ScanOptions options;
    options.mode = mode;
    v.ok = v.hfs->scan(options, nullObserver(), control);
    if (v.ok) v.index(v.hfs->rootNode(), "");
    return v;
}

}  // namespace mudlark::test
