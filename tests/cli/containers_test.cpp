// mudlark-cli on disk images in containers: the table scan, the listing and the saved files
// of every container equal those of the raw image they were made from; info tells what the
// container records; a ddrescue map's hole marks the file over it damaged, and no other.
#include <fstream>

#include "cli_test.h"

namespace {

// Every file below `root`: relative path -> content.
std::map<std::string, std::string> tree(const std::string& root) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file())
            out[fs::relative(e.path(), root).string()] = slurp(e.path().string());
    return out;
}

class ContainerCli : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!haveTool("ewfacquire") || !haveTool("qemu-img") || !haveTool("mcopy"))
            GTEST_SKIP() << "needs ewfacquire (ewf-tools), qemu-img (qemu-utils) and mtools";
        raw = fixtureImage("containers_disk.sh", "containers_disk.img");
        ASSERT_FALSE(raw.empty());
        dir = fixtureImage("containers.sh", "containers", {raw});
        ASSERT_FALSE(dir.empty());
    }
    // Saves everything of partition `part` of `source`; returns the saved tree and the
    // summary line.
    std::map<std::string, std::string> recover(const std::string& source, int part,
                                               nlohmann::json* summary = nullptr,
                                               const std::string& extra = {}) {
        TempDir out;
        CliResult r = cli("recover --json " + quote(source) + " --partition " +
                          std::to_string(part) + " --out " + quote(out.path() + "/o") + extra);
        auto lines = jsonLines(r.out);
        EXPECT_FALSE(lines.empty()) << r.err;
        if (summary && !lines.empty()) *summary = lines.back();
        return tree(out.path() + "/o");
    }
    std::string raw, dir;
};

TEST_F(ContainerCli, TableScanListingAndSavesEqualTheRawImage) {
    const CliResult rawParts = cli("partitions --json " + quote(raw));
    ASSERT_EQ(rawParts.rc, 0) << rawParts.err;
    ASSERT_EQ(jsonLines(rawParts.out).size(), 2u);
    std::string rawLs[2];
    std::map<std::string, std::string> rawSaved[2];
    for (int p = 0; p < 2; ++p) {
        rawLs[p] = cli("ls -r --json " + quote(raw) + " --partition " + std::to_string(p)).out;
        rawSaved[p] = recover(raw, p);
        ASSERT_TRUE(rawSaved[p].count("Docs/Sub/b.bin"));
        ASSERT_EQ(rawSaved[p]["Docs/Sub/b.bin"].size(), 300000u);
    }
    for (const char* file :
         {"disk.E01", "best.E01", "dynamic.vhd", "fixed.vhd", "disk.vhdx", "disk.vmdk",
          "stream.vmdk", "split.vmdk", "disk.qcow2", "packed.qcow2", "v1.qcow", "v1packed.qcow",
          "sub.qcow2", "subpacked.qcow2", "zstd.qcow2", "disk.001"}) {
        SCOPED_TRACE(file);
        const std::string src = dir + "/" + file;
        const CliResult parts = cli("partitions --json " + quote(src));
        EXPECT_EQ(parts.rc, 0) << parts.err;
        EXPECT_EQ(parts.out, rawParts.out);
        for (int p = 0; p < 2; ++p) {
            EXPECT_EQ(cli("ls -r --json " + quote(src) + " --partition " + std::to_string(p)).out,
                      rawLs[p]);
            EXPECT_TRUE(recover(src, p) == rawSaved[p]) << "saved files differ, partition " << p;
        }
    }
}

TEST_F(ContainerCli, InfoTellsContainerSizesAndCaseData) {
    CliResult r = cli("info --json " + quote(dir + "/disk.E01"));
    ASSERT_EQ(r.rc, 0) << r.err;
    auto j = jsonLines(r.out).at(0);
    EXPECT_EQ(j["container"], "E01");
    EXPECT_EQ(j["mediaSize"], fs::file_size(raw));
    EXPECT_EQ(j["sectorBytes"], 512);
    EXPECT_EQ(j["files"].size(), 2u);
    EXPECT_EQ(j["details"]["Case number"], "CASE-17");
    EXPECT_EQ(j["details"]["MD5"].get<std::string>().size(), 32u);

    r = cli("info " + quote(dir + "/stream.vmdk"));
    EXPECT_NE(r.out.find("Container:    VMDK"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("stream optimized"), std::string::npos) << r.out;

    // The QCOW variants say which they are.
    j = jsonLines(cli("info --json " + quote(dir + "/v1packed.qcow")).out).at(0);
    EXPECT_EQ(j["container"], "QCOW");
    EXPECT_EQ(j["details"]["Format version"], "1");
    j = jsonLines(cli("info --json " + quote(dir + "/zstd.qcow2")).out).at(0);
    EXPECT_EQ(j["details"]["Compression"], "zstd");
    j = jsonLines(cli("info --json " + quote(dir + "/sub.qcow2")).out).at(0);
    EXPECT_EQ(j["details"]["Extended L2 entries"], "yes (32 subclusters)");

    TempDir tmp;
    fs::copy_file(dir + "/disk.E01", tmp.path() + "/lone.E01");
    r = cli("ls " + quote(tmp.path() + "/lone.E01") + " --partition 0");
    EXPECT_NE(r.rc, 0);
    EXPECT_NE(r.err.find("segment lone.E02 of this E01 set is missing"), std::string::npos)
        << r.err;
}

TEST_F(ContainerCli, MapFileHoleMarksTheFileOverItDamagedAndNoOther) {
    // victim.bin of the FAT32 volume is a repeated marker: its first cluster is where the
    // marker first appears in the raw image. The map says 4 KiB there were bad sectors.
    const std::string bytes = slurp(raw);
    const std::size_t at = bytes.find("VICTIM-f32-");
    ASSERT_NE(at, std::string::npos);
    const std::size_t hole = (at / 512 + 8) * 512;
    TempDir tmp;
    const std::string map = tmp.path() + "/disk.map";
    std::ofstream(map) << "# Mapfile. Created by GNU ddrescue version 1.27\n"
                       << "0x0 +\n"
                       << "0x0 " << hole << " +\n"
                       << hole << " 4096 -\n"
                       << hole + 4096 << " " << bytes.size() - hole - 4096 << " +\n";
    const auto whole = recover(raw, 1);
    for (const std::string& src : {raw, dir + "/disk.qcow2", dir + "/disk.E01"}) {
        SCOPED_TRACE(src);
        nlohmann::json summary;
        auto saved = recover(src, 1, &summary, " --mapfile " + quote(map));
        ASSERT_EQ(summary["damaged"].size(), 1u) << summary.dump();
        EXPECT_EQ(fs::path(summary["damaged"][0]["path"].get<std::string>()).filename(),
                  "victim.bin");
        EXPECT_NE(summary["damaged"][0]["reason"].get<std::string>().find(
                      "not rescued (ddrescue map: bad sector at byte"),
                  std::string::npos)
            << summary.dump();
        EXPECT_TRUE(summary["failures"].empty());
        for (const auto& [path, content] : whole) {
            if (path == "victim.bin") continue;
            EXPECT_EQ(saved[path], content) << path;
        }
        // The bytes that were read are there; the unreadable ones are zeros, not data.
        ASSERT_EQ(saved["victim.bin"].size(), whole.at("victim.bin").size());
        EXPECT_NE(saved["victim.bin"], whole.at("victim.bin"));
    }
    // The other volume lies wholly in rescued bytes: nothing damaged.
    nlohmann::json summary;
    recover(raw, 0, &summary, " --mapfile " + quote(map));
    EXPECT_TRUE(summary["damaged"].empty()) << summary.dump();

    std::ofstream(tmp.path() + "/bad.map") << "this is not a map\n";
    CliResult r = cli("partitions " + quote(raw) + " --mapfile " + quote(tmp.path() + "/bad.map"));
    EXPECT_NE(r.rc, 0);
    EXPECT_NE(r.err.find("line 1: not a ddrescue map file"), std::string::npos) << r.err;
}

}  // namespace
