// Helpers shared by the NTFS reader tests: the fixture image, a scanned reader, the tree as
// a map of paths.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "disk/file_read_seek.h"
#include "disk/mem_read_seek.h"
#include "fs/ntfs/ntfs.h"
#include "support/fixtures.h"

namespace mudlark::ntfstest {

inline bool haveNtfsTools() {
    return test::haveTool("mkntfs") && test::haveTool("ntfs-3g") && test::haveTool("setfattr");
}

// Declares var in the caller's scope for later use. The test skips when the tools are missing.
// GTEST_SKIP and ASSERT_FALSE both return, so the macro only works in a test body.
#define NTFS_FIXTURE_OR_SKIP(var)                                                                \
    if (!::mudlark::ntfstest::haveNtfsTools())                                                   \
        GTEST_SKIP() << "mkntfs, ntfs-3g (FUSE) and setfattr are needed for NTFS fixtures";      \
    const std::string var = ::mudlark::test::fixtureImage("ntfs_basic.sh", "ntfs_basic.v2.img"); \
    ASSERT_FALSE(var.empty())

// The reader's VolumeView holds a raw pointer to source. Members are destroyed in reverse order,
// so reader goes before source.
struct Scanned {
    std::unique_ptr<readWriteInterface> source;
    std::unique_ptr<ntfs> reader;
    bool ok = false;
};

inline Scanned scanImage(std::unique_ptr<readWriteInterface> source, const std::string& sizeText,
                         std::int64_t startSector = 0, const ScanOptions& options = {}) {
    Scanned s;
    s.source = std::move(source);
    s.reader = std::make_unique<ntfs>();
    VolumeEntry v;
    v.fileSystem = "NTFS";
    v.sizeText = sizeText;
    v.startSector = startSector;
    // startSector counts 512-byte sectors, so 2048 becomes a view starting at byte 1048576.
    s.reader->attach(VolumeView(s.source.get(), std::uint64_t(startSector) * 512), v);
    ScanControl control;
    // The scan uses nullObserver and a local ScanControl, so no statuses are kept and nothing can
    // stop it.
    s.ok = s.reader->scan(options, nullObserver(), control);
    return s;
}

inline Scanned scanFile(const std::string& path) {
    auto f = std::make_unique<FileReadSeek>();
    // A failed open is recorded as a test failure, but the scan still runs and returns whatever it
    // reports.
    EXPECT_TRUE(f->open(path));
    return scanImage(std::move(f), "32  MB");
}

// Returns an empty vector when the file cannot be opened. Otherwise it reads in 64 KiB chunks
// until fread returns 0.
inline std::vector<std::uint8_t> readAll(const std::string& path) {
    std::vector<std::uint8_t> out;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return out;
    std::uint8_t buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
    std::fclose(f);
    return out;
}

// Every node below the root by path ("/Docs/a.txt"), depth first.
inline std::map<std::string, NodeId> pathsOf(const FsReader& r) {
    std::map<std::string, NodeId> out;
    // The root's prefix is empty, so its children become "/name". Being a stack, the folder pushed
    // last is expanded first.
    std::vector<std::pair<NodeId, std::string>> stack{{r.rootNode(), ""}};
    std::vector<NodeId> kids;
    while (!stack.empty()) {
        auto [node, prefix] = stack.back();
        stack.pop_back();
        r.children(node, kids);
        for (NodeId c : kids) {
            std::string p = prefix + "/" + r.info(c).name;
            // Two deleted entries may share a path: keep both, the later one marked.
            while (out.count(p)) p += "#";
            out[p] = c;
            // Only folders are pushed, each with its full path as the prefix for its own children.
            if (r.info(c).isFolder()) stack.push_back({c, p});
        }
    }
    return out;
}

// Runs the fixture generator script and returns its standard output. The tests compare file data
// against it for the same kind, size and seed.
inline std::string gen(const std::string& kind, std::size_t size, const std::string& seed) {
    std::string out;
    test::runCommand("bash " + std::string(MUDLARK_FIXTURE_DIR) + "/ntfs_gen.sh " + kind + " " +
                         std::to_string(size) + " " + seed,
                     &out);
    return out;
}

}  // namespace mudlark::ntfstest
