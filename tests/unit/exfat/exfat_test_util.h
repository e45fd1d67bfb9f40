// Helpers of the exFAT reader tests: scanning an image through the common reader surface,
// looking up entries by path, and the fixture's file contents.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/byte_sink.h"
#include "disk/file_read_seek.h"
#include "disk/mem_read_seek.h"
#include "disk/volume_view.h"
#include "fs/fat/exfat.h"
#include "support/fixtures.h"

namespace mudlark::test {

// Reads the file to its end as raw bytes. If the path cannot be opened, the stream has no data and
// the vector comes back empty, which callers can test with empty().
inline std::vector<std::uint8_t> readWholeFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(f)),
                                     std::istreambuf_iterator<char>());
}

// The bytes exfat_gen.sh makes for `text SIZE SEED`.
inline std::string genText(std::uint64_t size, const std::string& seed) {
    std::string out;
    // Runs the fixture script through bash and captures its standard output in out. The seed is
    // pasted into the command line unquoted, so it has to be a single shell word.
    runCommand(
        "bash " MUDLARK_FIXTURE_DIR "/exfat_gen.sh text " + std::to_string(size) + " " + seed,
        &out);
    return out;
}

// Holds the byte source next to the reader because the VolumeView given to attach keeps a raw
// pointer to it. source is declared before fs, so fs is destroyed first and never outlives the
// bytes it reads.
struct ExFatVolume {
    std::unique_ptr<readWriteInterface> source;
    std::unique_ptr<Fat64Class> fs = std::make_unique<Fat64Class>();
    // Filled by index only when the scan succeeds, so it stays empty when ok is false.
    std::map<std::string, NodeId> paths;  // "/Docs/Sub/deep.txt" -> node
    bool ok = false;

    NodeId at(const std::string& path) const {
        auto it = paths.find(path);
        return it == paths.end() ? kNoNode : it->second;
    }
    // A function-local static default entry lets unknown paths return a reference without a null
    // check. Known paths index records() by their NodeId.
    const ExFatEntry& record(const std::string& path) const {
        static const ExFatEntry none;
        const NodeId n = at(path);
        return n == kNoNode ? none : fs->records()[std::size_t(n)];
    }
    // Depth-first walk that builds each key from the parent's key, a slash and the name. Starting
    // at node 0 with an empty prefix gives "/name" at the top level. A repeated name within a
    // folder overwrites the earlier map entry.
    void index(NodeId node, const std::string& prefix) {
        std::vector<NodeId> kids;
        fs->children(node, kids);
        for (NodeId k : kids) {
            const std::string p = prefix + "/" + fs->info(k).name;
            paths[p] = k;
            if (fs->info(k).isFolder()) index(k, p);
        }
    }
    // The file's bytes through readFile; `status` receives the result.
    std::string bytes(const std::string& path, SaveResult* status = nullptr) {
        std::vector<std::uint8_t> out;
        // UINT64_MAX as the sink limit means the copy is never cut short.
        MemorySink sink(out, UINT64_MAX);
        // An unknown path passes kNoNode to readFile, and the result is whatever readFile reports
        // for it.
        SaveResult r = fs->readFile(at(path), sink);
        if (status) *status = r;
        return std::string(out.begin(), out.end());
    }
};

inline ExFatVolume scanExFat(std::unique_ptr<readWriteInterface> source,
                             const ScanOptions& options = {}) {
    ExFatVolume v;
    v.source = std::move(source);
    VolumeEntry entry;
    entry.fileSystem = "FAT64";
    // The view covers the whole source, from offset 0 to its size. Moving v out on return moves
    // the unique_ptr but not the object it owns, so the pointer held by the view stays valid.
    v.fs->attach(VolumeView(v.source.get(), 0, v.source->sizeBytes()), entry);
    ScanControl control;
    v.ok = v.fs->scan(options, nullObserver(), control);
    if (v.ok) v.index(0, "");
    return v;
}

inline ExFatVolume scanExFatFile(const std::string& path, const ScanOptions& options = {}) {
    auto f = std::make_unique<FileReadSeek>();
    // EXPECT rather than ASSERT, because gtest's fatal assertions can only be used in functions
    // that return void.
    EXPECT_TRUE(f->open(path)) << path;
    return scanExFat(std::move(f), options);
}

inline ExFatVolume scanExFatBytes(std::vector<std::uint8_t> bytes,
                                  const ScanOptions& options = {}) {
    return scanExFat(std::make_unique<MemReadSeek>(std::move(bytes)), options);
}

// The test image (exfat_image.sh), or "" with the test skipped when the tools are missing.
inline std::string exfatImage() {
    // Returns an empty string when any one of the three tools is absent, so the caller has to
    // check for that before using the path.
    if (!haveTool("mkfs.exfat") || !haveTool("mount.exfat-fuse") || !haveTool("losetup")) return "";
    return fixtureImage("exfat_image.sh", "exfat_image.img");
}

}  // namespace mudlark::test
