// Drive and volume enumeration against fake sysfs trees and mountinfo files.
#include "disk/drive_enum.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/fixtures.h"

namespace mudlark {
namespace {

namespace fs = std::filesystem;

// Writes text to p, creating any missing parent directories first; the stream is a temporary, so
// it is closed and flushed before the next statement reads the file back.
void writeFile(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
}

// A fake /sys: block/<name>/{size,device/model}, dev/block/<maj:min>/size.
struct FakeSys {
    // Owns the temporary directory that stands in for /sys, so the fake tree lives exactly as long
    // as this object.
    test::TempDir dir;
    fs::path root() const { return dir.path(); }
    // Sizes are written as sector counts followed by a newline; the model file is only created
    // when a model is given, so a null model lets a test check the fallback.
    void disk(const std::string& name, std::uint64_t sectors, const char* model = nullptr) {
        writeFile(root() / "block" / name / "size", std::to_string(sectors) + "\n");
        if (model) writeFile(root() / "block" / name / "device" / "model", model);
    }
    // Volume sizes are looked up by major:minor number under dev/block.
    void dev(const std::string& majMin, std::uint64_t sectors) {
        writeFile(root() / "dev" / "block" / majMin / "size", std::to_string(sectors) + "\n");
    }
    // A second place to find a size, keyed by partition name, for a volume whose major:minor has
    // no dev/block entry.
    void classBlock(const std::string& name, std::uint64_t sectors) {
        writeFile(root() / "class" / "block" / name / "size", std::to_string(sectors) + "\n");
    }
};

// Seven disks plus one partition go in, and five come out: the two zero-size disks and sda1, which
// has a partition file, are not listed.
TEST(DriveEnum, DisksInNameOrderWithModelOrDevicePath) {
    FakeSys sys;
    sys.disk("sdb", 2048, "  USB Flash Disk   \n");
    sys.disk("sda", 976773168, "Samsung SSD 860\n");
    sys.disk("nvme10n1", 4096, "Big");
    sys.disk("nvme2n1", 4096, "      \n");  // all blank: falls back to the path
    sys.disk("loop0", 0);                   // empty slot
    sys.disk("sr0", 0, "DVD-ROM");          // no medium
    sys.disk("cciss!c0d0", 4096);
    writeFile(sys.root() / "block" / "sda1" / "partition", "1\n");
    writeFile(sys.root() / "block" / "sda1" / "size", "2048\n");

    const auto drives = enumerateDrives((sys.root() / "block").string(), "/dev");
    ASSERT_EQ(drives.size(), 5u);
    // Digit runs compare by value, so nvme2n1 sorts before nvme10n1.
    const char* names[] = {"cciss!c0d0", "nvme2n1", "nvme10n1", "sda", "sdb"};
    // Models are trimmed of surrounding blanks; with no model or an all-blank one, the device path
    // is shown, and the '!' in cciss!c0d0 becomes a '/'.
    const char* shown[] = {"/dev/cciss/c0d0", "/dev/nvme2n1", "Big", "Samsung SSD 860",
                           "USB Flash Disk"};
    for (std::size_t i = 0; i < drives.size(); ++i) {
        EXPECT_EQ(drives[i].number, int(i));
        EXPECT_EQ(drives[i].name, names[i]);
        EXPECT_EQ(drives[i].displayName, shown[i]);
    }
    EXPECT_EQ(drives[3].devicePath, "/dev/sda");
    // Sizes are in 512-byte sectors.
    EXPECT_EQ(drives[3].sizeBytes, 976773168ull * 512);
    EXPECT_TRUE(enumerateDrives((sys.root() / "missing").string()).empty());
}

TEST(DriveEnum, VolumesFromMountinfo) {
    FakeSys sys;
    sys.dev("8:1", 976562500);  // 500,000,000,000 bytes
    sys.dev("8:17", 2097152);
    sys.dev("259:2", 409600);
    sys.classBlock("sdc1", 131072);
    const std::string mi = (sys.root() / "mountinfo").string();
    // Only four mounts are listed: proc, tmpfs, the garbage line, the bind mount of a
    // subdirectory, the second mount of 8:17 and 8:99 (which has no size file) are left out.
    writeFile(mi,
              "22 28 0:21 / /proc rw,relatime - proc proc rw\n"
              "28 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
              "40 28 8:17 / /media/usb\\040stick rw master:2 - vfat /dev/sdb1 rw\n"
              "41 28 8:17 / /mnt/again rw - vfat /dev/sdb1 rw\n"
              "42 28 8:1 /var/lib/docker /srv/bind rw - ext4 /dev/sda1 rw\n"
              "43 28 259:2 / /boot/efi rw - ntfs3 /dev/nvme0n1p2 rw\n"
              "44 28 0:45 / /data rw - btrfs /dev/sdc1 rw\n"
              "45 28 8:99 / /gone rw - ext3 /dev/sdz9 rw\n"
              "46 28 0:50 / /tmp rw - tmpfs tmpfs rw\n"
              "garbage line\n");
    const auto vols = enumerateVolumes(mi, sys.root().string());
    ASSERT_EQ(vols.size(), 4u);
    // Sorted by mount point; the page lists them from the last to the first.
    EXPECT_EQ(vols[0].rootPath, "/");
    EXPECT_EQ(vols[0].devicePath, "/dev/sda1");
    // 976562500 sectors × 512 = 500,000,000,000 bytes, and dividing by 1,048,576 gives 476837.16,
    // shown truncated as 476837.
    EXPECT_EQ(vols[0].sizeText, "476837  MB");
    EXPECT_EQ(vols[0].fileSystem, "ext4");
    EXPECT_EQ(vols[0].startSector, 0);
    EXPECT_EQ(vols[1].rootPath, "/boot/efi");
    EXPECT_EQ(vols[1].fileSystem, "NTFS");
    EXPECT_EQ(vols[1].sizeText, "200  MB");
    EXPECT_EQ(vols[2].rootPath, "/data");
    // The mount is 0:45, so its size comes from class/block/sdc1: 131072 × 512 bytes = 64 MB.
    EXPECT_EQ(vols[2].sizeText, "64  MB");
    // The octal escape \040 in mountinfo is decoded to a space.
    EXPECT_EQ(vols[3].rootPath, "/media/usb stick");
    EXPECT_EQ(vols[3].fileSystem, "FAT");  // the device cannot be read here
    EXPECT_EQ(vols[3].sizeText, "1024  MB");
    EXPECT_TRUE(enumerateVolumes((sys.root() / "none").string(), sys.root().string()).empty());
}

TEST(DriveEnum, FileSystemNames) {
    EXPECT_EQ(productFileSystemName("ntfs", ""), "NTFS");
    EXPECT_EQ(productFileSystemName("exfat", ""), "exFAT");
    EXPECT_EQ(productFileSystemName("ext3", ""), "extX");
    EXPECT_EQ(productFileSystemName("hfsplus", ""), "HFS+");
    // fuseblk is reported as NTFS even when the device cannot be opened.
    EXPECT_EQ(productFileSystemName("fuseblk", "/nonexistent"), "NTFS");
    EXPECT_EQ(productFileSystemName("xfs", ""), "xfs");
    EXPECT_EQ(volumeSizeText(500000000000ull), "476837  MB");
}

TEST(DriveEnum, FatVolumeNameFromItsBootSector) {
    if (!test::haveTool("mkfs.fat")) GTEST_SKIP() << "mkfs.fat missing";
    test::TempDir dir;
    const std::string img16 = dir.path() + "/f16", img32 = dir.path() + "/f32";
    // mkfs.fat -C creates an image of the given size in KiB, so this one is 16 MiB.
    ASSERT_EQ(test::runCommand("mkfs.fat -C -F 16 " + img16 + " 16384 >/dev/null 2>&1"), 0);
    // With one sector per cluster, 69632 KiB holds enough clusters to count as FAT32, which only
    // the boot sector can show, since both images report vfat.
    ASSERT_EQ(test::runCommand("mkfs.fat -C -F 32 -s 1 " + img32 + " 69632 >/dev/null 2>&1"), 0);
    EXPECT_EQ(productFileSystemName("vfat", img16), "FAT");
    EXPECT_EQ(productFileSystemName("vfat", img32), "FAT32");
}

}  // namespace
}  // namespace mudlark
