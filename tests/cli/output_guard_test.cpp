// recover and carve never write onto the disk they read: an ext2 image attached to a loop
// device and mounted by the kernel, with the output folder inside that mount.
#include <unistd.h>

#include <fstream>
#include <vector>

#include "cli/cli_test.h"

namespace {

// Builds an 8 MiB ext2 image holding docs/a.txt, attaches it to a free loop device and mounts it,
// so each test has one volume reachable both as an image file and as a block device.
class SameDevice : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!haveTool("mke2fs") || !haveTool("losetup") || !haveTool("mount"))
            GTEST_SKIP() << "needs mke2fs, losetup and mount";
        // Without root the test is skipped, but under CI it fails instead, so a run there cannot
        // pass by skipping.
        if (::geteuid() != 0) {
            if (mudlark::test::underCi()) FAIL() << "the loop mount needs root";
            GTEST_SKIP() << "the loop mount needs root";
        }
        image = dir.path() + "/vol.img";
        mnt = dir.path() + "/mnt";
        const std::string src = dir.path() + "/src";
        fs::create_directories(src + "/docs");
        std::ofstream(src + "/docs/a.txt") << "hello\n";
        fs::create_directories(mnt);
        // -d fills the new file system from the src folder; 8M is its size.
        ASSERT_EQ(
            runCommand("mke2fs -q -F -t ext2 -d " + quote(src) + " " + quote(image) + " 8M 2>&1"),
            0);
        std::string out;
        ASSERT_EQ(runCommand("losetup -f --show " + quote(image), &out), 0);
        // losetup -f --show prints the device it chose; only the first line is kept.
        loop = out.substr(0, out.find('\n'));
        ASSERT_EQ(runCommand("mount " + quote(loop) + " " + quote(mnt) + " 2>&1"), 0);
        // Set only once the mount succeeded, so TearDown unmounts only what was mounted.
        mounted = true;
    }
    void TearDown() override {
        // The mount is released before the loop device is detached, while the device still backs
        // it.
        if (mounted) runCommand("umount " + quote(mnt));
        if (!loop.empty()) runCommand("losetup -d " + quote(loop));
    }
    TempDir dir;
    std::string image, mnt, loop;
    bool mounted = false;
};

}  // namespace

TEST_F(SameDevice, OutputOnTheSourceIsRefusedBeforeAnythingIsWritten) {
    struct Case {
        const char* what;
        std::string args;
        // Text the error message must contain to say how the source relates to the output path.
        const char* tie;
    };
    const std::vector<Case> cases = {
        {"recover from the loop device", "recover " + quote(loop) + " --out ", "itself"},
        {"recover from the image behind it", "recover " + quote(image) + " --out ",
         "a loop device over"},
        {"carve from the loop device", "carve " + quote(loop) + " --out ", "itself"},
    };
    for (const Case& c : cases) {
        // The same output path serves every case; each case also checks it was never created.
        const std::string out = mnt + "/recovered";
        const CliResult r = cli(c.args + quote(out));
        EXPECT_EQ(r.rc, 1) << c.what << "\n" << r.err;
        EXPECT_NE(r.err.find("lies on the source being recovered"), std::string::npos) << c.what;
        EXPECT_NE(r.err.find(c.tie), std::string::npos) << c.what << "\n" << r.err;
        EXPECT_NE(r.err.find("--allow-same-device"), std::string::npos) << c.what;
        EXPECT_FALSE(fs::exists(out)) << c.what << ": the output folder was made";
    }
}

TEST_F(SameDevice, ElsewhereOrWhenAllowedTheFilesAreSaved) {
    // Another disk: saved, with a warning that the source is mounted read-write.
    const std::string elsewhere = dir.path() + "/out";
    // dir/out lies outside the mount, so this run is allowed.
    CliResult r = cli("recover " + quote(loop) + " --out " + quote(elsewhere));
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(slurp(elsewhere + "/docs/a.txt"), "hello\n");
    EXPECT_NE(r.err.find("is mounted read-write at " + mnt), std::string::npos) << r.err;

    // The user insists: written, and warned.
    const std::string onto = mnt + "/recovered";
    // The output path inside the mount, refused in the test above, is accepted once
    // --allow-same-device is given.
    r = cli("recover " + quote(image) + " --allow-same-device --out " + quote(onto));
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_NE(r.err.find("warning: writing onto the source"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::exists(onto + "/docs/a.txt"));
}

TEST(SameDeviceFuse, NtfsImageMountedByNtfs3gIsRefused) {
    // ntfs-3g mounts an image file through FUSE: the mount has no device of its own, and
    // files written into it land in the image.
    if (!haveTool("mkntfs") || !haveTool("ntfs-3g") || !haveTool("fusermount"))
        GTEST_SKIP() << "needs mkntfs, ntfs-3g and fusermount";
    TempDir dir;
    const std::string image = dir.path() + "/n.img", mnt = dir.path() + "/mnt";
    fs::create_directories(mnt);
    // mkntfs -Q skips zeroing the volume and -F allows formatting a plain file.
    ASSERT_EQ(runCommand("truncate -s 16M " + quote(image) + " && mkntfs -Q -F -q " + quote(image) +
                         " >/dev/null 2>&1"),
              0);
    ASSERT_EQ(runCommand("ntfs-3g " + quote(image) + " " + quote(mnt) + " 2>&1"), 0);
    const CliResult r = cli("recover " + quote(image) + " --out " + quote(mnt + "/out"));
    // The FUSE mount is released right after the command, before any result is checked.
    runCommand("fusermount -u " + quote(mnt));
    EXPECT_EQ(r.rc, 1) << r.err;
    EXPECT_NE(r.err.find("in a mount of"), std::string::npos) << r.err;
}
