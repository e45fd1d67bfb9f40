// mudlark-cli drives and partitions end to end.
#include <fstream>
#include <sstream>

#include "cli_test.h"

namespace {

// Creates the parent directories first, so a deep path in the fake tree can be written in one
// call; the text goes in as given, with no newline added.
void writeFile(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
}

// Both outputs are built from a fake tree passed with --sys-root and --mountinfo, so what is
// listed does not depend on the machine running the test.
TEST(CliDrives, FakeTreeInBothForms) {
    TempDir sys;
    const fs::path root = sys.path();
    // Sizes are counts of 512-byte sectors: sdb's 2048 becomes the 1048576 sizeBytes below, and
    // sda1's 976562500 becomes the volume's "476837  MB".
    writeFile(root / "block/sda/size", "976773168\n");
    writeFile(root / "block/sda/device/model", "Samsung SSD 860\n");
    writeFile(root / "block/sdb/size", "2048\n");
    writeFile(root / "class/block/sda1/size", "976562500\n");
    writeFile(root / "class/block/sdb1/size", "2048\n");
    // Two mounts: / with ext3 on /dev/sda1 and /media/usb with exfat on /dev/sdb1. The file system
    // named after the " - " field is reported as "extX" and "exFAT" in the JSON rows.
    writeFile(root / "mountinfo",
              "28 1 8:1 / / rw - ext3 /dev/sda1 rw\n"
              "40 28 8:17 / /media/usb rw - exfat /dev/sdb1 rw\n");
    const std::string opts = " --sys-root " + quote(root.string()) + " --mountinfo " +
                             quote((root / "mountinfo").string());

    // The text form must start with the volume section and list the drives after it.
    CliResult text = cli("drives" + opts);
    ASSERT_EQ(text.rc, 0) << text.err;
    EXPECT_EQ(text.out.find("VOLUMES:"), 0u);
    // Volumes from the last mount point to the first, then the drives.
    const auto usb = text.out.find("/media/usb"), rootVol = text.out.find("/dev/sda1");
    const auto drivesAt = text.out.find("PHYSICAL DRIVES:");
    ASSERT_NE(usb, std::string::npos);
    // /media/usb is the later mountinfo line, so it comes first.
    EXPECT_LT(usb, rootVol);
    EXPECT_LT(rootVol, drivesAt);
    // 976562500 × 512 = 500000000000 bytes, which is 476837.16 × 1048576. The fraction is dropped.
    EXPECT_NE(text.out.find("476837  MB"), std::string::npos);
    EXPECT_NE(text.out.find("Samsung SSD 860", drivesAt), std::string::npos);
    EXPECT_NE(text.out.find("/dev/sdb", drivesAt), std::string::npos);
    // sdb has no device/model file, so its name is the Windows-style drive name for number 1. The
    // C++ escapes stand for \\.\PhysicalDrive1.
    EXPECT_NE(text.out.find("\\\\.\\PhysicalDrive1", drivesAt), std::string::npos);

    CliResult json = cli("drives --json" + opts);
    ASSERT_EQ(json.rc, 0) << json.err;
    const auto lines = jsonLines(json.out);
    // Two volumes, then two drives, one JSON line each.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0]["type"], "volume");
    EXPECT_EQ(lines[0]["rootPath"], "/media/usb");
    EXPECT_EQ(lines[0]["fileSystem"], "exFAT");
    EXPECT_EQ(lines[1]["fileSystem"], "extX");
    EXPECT_EQ(lines[1]["sizeText"], "476837  MB");
    EXPECT_EQ(lines[2]["type"], "drive");
    EXPECT_EQ(lines[2]["number"], 0);
    EXPECT_EQ(lines[2]["name"], "Samsung SSD 860");
    EXPECT_EQ(lines[2]["devicePath"], "/dev/sda");
    EXPECT_EQ(lines[3]["name"], "\\\\.\\PhysicalDrive1");
    EXPECT_EQ(lines[3]["devicePath"], "/dev/sdb");
    EXPECT_EQ(lines[3]["sizeBytes"], 1048576);
}

// Runs on the real machine, whose drives vary, so only the exit code and the drives header are
// checked.
TEST(CliDrives, ThisMachine) {
    CliResult r = cli("drives");
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_NE(r.out.find("PHYSICAL DRIVES:"), std::string::npos);
}

// Every test of this fixture is skipped unless haveTool finds all six tools.
class CliPartitions : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* t : {"sfdisk", "sgdisk", "mkfs.fat", "mkntfs", "mkfs.exfat", "mke2fs"})
            if (!haveTool(t)) GTEST_SKIP() << t << " missing";
    }
};

TEST_F(CliPartitions, TableScanRows) {
    const std::string img = fixtureImage("disk_mbr.sh", "disk_mbr.img");
    CliResult r = cli("partitions --json " + quote(img));
    ASSERT_EQ(r.rc, 0) << r.err;
    const auto rows = jsonLines(r.out);
    ASSERT_EQ(rows.size(), 5u);
    // Whole-object equality: the first row must carry exactly these four keys and values, nothing
    // more.
    EXPECT_EQ(rows[0],
              nlohmann::json::parse(
                  R"({"volume":"0","fileSystem":"FAT64","sizeText":"8   MB","startSector":2048})"));
    EXPECT_EQ(rows[4]["fileSystem"], "NTFS");
    EXPECT_EQ(rows[4]["volume"], "4");

    CliResult text = cli("partitions " + quote(img));
    ASSERT_EQ(text.rc, 0);
    // The text form's first line is the column header and its second line is the first volume.
    std::istringstream in(text.out);
    std::string header, first;
    std::getline(in, header);
    std::getline(in, first);
    EXPECT_EQ(header.find("VOLUME"), 0u);
    EXPECT_NE(header.find("FILE_SYSTEM"), std::string::npos);
    EXPECT_NE(header.find("START_SECTOR"), std::string::npos);
    EXPECT_NE(first.find("8   MB"), std::string::npos);

    const std::string gpt = fixtureImage("disk_gpt.sh", "disk_gpt.img");
    CliResult g = cli("partitions --gpt --json " + quote(gpt));
    ASSERT_EQ(g.rc, 0) << g.err;
    const auto grows = jsonLines(g.out);
    ASSERT_EQ(grows.size(), 6u);
    EXPECT_EQ(grows[1]["fileSystem"], "Linux filesystem");
    EXPECT_EQ(grows[1]["sizeText"], "3");
}

TEST_F(CliPartitions, SweepRowsNewestFirst) {
    const std::string img = fixtureImage("disk_mbr.sh", "disk_mbr.img");
    // A sweep lists volumes by descending start sector: 141312, then 131072, down to 2048.
    CliResult r = cli("partitions --sweep --no-skip --json " + quote(img));
    ASSERT_EQ(r.rc, 0) << r.err;
    const auto rows = jsonLines(r.out);
    // Every volume once (backup boot sectors belong to their volumes), newest first.
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0]["volume"], "4");
    EXPECT_EQ(rows[0]["startSector"], 141312);
    // The ext2 partition, found by its superblock two sectors in.
    EXPECT_EQ(rows[1]["fileSystem"], "extX");
    EXPECT_EQ(rows[1]["startSector"], 131072);
    EXPECT_EQ(rows[4]["volume"], "0");
    EXPECT_EQ(rows[4]["startSector"], 2048);
    // The runner captures stderr through a pipe, so any progress output there would fail this
    // check.
    EXPECT_TRUE(r.err.empty()) << "no progress bar when stderr is not a terminal: " << r.err;

    // Only one volume starts between sectors 20000 and 30000.
    CliResult range =
        cli("partitions --sweep --start-sector 20000 --end-sector 30000 --json " + quote(img));
    ASSERT_EQ(range.rc, 0);
    ASSERT_EQ(jsonLines(range.out).size(), 1u);
}

TEST_F(CliPartitions, Errors) {
    CliResult missing = cli("partitions /nonexistent/disk.img");
    EXPECT_NE(missing.rc, 0);
    EXPECT_NE(missing.err.find("invalid handle ..."), std::string::npos);
    const std::string img = fixtureImage("disk_mbr.sh", "disk_mbr.img");
    // --start-sector is taken only together with --sweep.
    CliResult needsSweep = cli("partitions --start-sector 5 " + quote(img));
    EXPECT_NE(needsSweep.rc, 0);
    CliResult negative = cli("partitions --sweep --start-sector -5 " + quote(img));
    EXPECT_NE(negative.rc, 0);
    // A truncated copy: the extended boot records lie beyond its end. The rows found are
    // printed and the failed read is reported, with a non-zero exit.
    TempDir dir;
    const std::string cut = dir.path() + "/cut.img";
    // The first 4096 bytes (eight sectors) keep the MBR, so the two primary entries are read.
    // Following the extended entries then fails.
    ASSERT_EQ(runCommand("head -c 4096 " + quote(img) + " > " + quote(cut)), 0);
    CliResult partial = cli("partitions --json " + quote(cut));
    EXPECT_NE(partial.rc, 0);
    EXPECT_NE(partial.err.find("read error"), std::string::npos);
    EXPECT_EQ(jsonLines(partial.out).size(), 2u);  // the two primaries
    // Several volumes and no VOLUME: the choices are listed.
    CliResult ls = cli("ls " + quote(img));
    EXPECT_NE(ls.rc, 0);
    EXPECT_NE(ls.err.find("--partition 4"), std::string::npos);
}

TEST(CliPartitionsSweep, InterruptPrintsTheRowsFoundSoFar) {
    // A sparse 64 GiB disk: the sweep runs long enough to be interrupted once it is reading.
    TempDir dir;
    const std::string img = dir.path() + "/big.img", out = dir.path() + "/out";
    // truncate makes a sparse file, so 64 GiB of zeros cost no disk space.
    ASSERT_EQ(runCommand("truncate -s 64G " + quote(img)), 0);
    std::string rc;
    // The binary runs in the background. The loop polls its /proc io counter every 0.05 s until
    // rchar reaches 20000000 bytes or 600 polls (30 s) pass. Then it sends SIGINT, waits, and
    // prints the exit status.
    const std::string script =
        std::string(MUDLARK_CLI_PATH) + " partitions --sweep " + quote(img) + " >" + quote(out) +
        " 2>/dev/null & p=$!; n=0; "
        "while [ \"$(awk '/^rchar/ {print $2}' /proc/$p/io 2>/dev/null || echo 0)\" -lt 20000000 ]"
        " && [ $n -lt 600 ]; do sleep 0.05; n=$((n+1)); done; kill -INT $p; wait $p; echo $?";
    runCommand("bash -c " + quote(script), &rc);
    // An interrupted sweep exits with 2 and has already written the table header.
    EXPECT_EQ(rc, "2\n");
    std::ifstream in(out);
    std::string header;
    std::getline(in, header);
    EXPECT_EQ(header.find("VOLUME"), 0u);
}

}  // namespace
