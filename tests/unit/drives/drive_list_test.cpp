#include "partition/drive_list.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/fixtures.h"

namespace fs = std::filesystem;
using namespace mudlark;

namespace {

void writeFile(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
}

TEST(DriveList, DisksInNameOrderWithModelOrFallback) {
    test::TempDir tmp;
    fs::path sys = tmp.path();
    writeFile(sys / "block/sdb/size", "2048\n");
    writeFile(sys / "block/sdb/device/model", "   \n");  // all blanks: no model
    writeFile(sys / "block/sda/size", "976773168\n");
    writeFile(sys / "block/sda/device/model", "Samsung SSD 870  \n");
    writeFile(sys / "block/sr0/size", "0\n");  // an empty drive slot
    writeFile(sys / "block/nvme0n1/size", "100\n");

    auto drives = listPhysicalDrives(sys.string());
    ASSERT_EQ(drives.size(), 3u);
    EXPECT_EQ(drives[0].devicePath, "/dev/nvme0n1");
    EXPECT_EQ(drives[0].name, "\\\\.\\PhysicalDrive0");
    EXPECT_EQ(drives[1].name, "Samsung SSD 870");
    EXPECT_EQ(drives[1].sizeBytes, 976773168ull * 512);
    EXPECT_EQ(drives[2].name, "\\\\.\\PhysicalDrive2");
    EXPECT_EQ(drives[2].number, 2);

    EXPECT_TRUE(listPhysicalDrives((sys / "missing").string()).empty());
}

TEST(DriveList, BlockDeviceMountsWithProductNamesAndSizes) {
    test::TempDir tmp;
    fs::path root = tmp.path();
    writeFile(root / "sys/class/block/sda1/size", std::to_string(500000000000ull / 512));
    writeFile(root / "sys/class/block/sda2/size", "204800");
    writeFile(root / "sys/class/block/sdb1/size", "131072");
    // A FAT16 boot sector: the 16-bit FAT size field is set.
    std::string boot(512, '\0');
    boot[22] = 32;
    writeFile(root / "dev/sdb1", boot);
    writeFile(root / "mountinfo",
              "21 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
              "22 21 0:5 / /proc rw - proc proc rw\n"
              "23 21 8:2 / /media/win\\040disk rw shared:1 - ntfs3 /dev/sda2 rw\n"
              "24 21 8:2 /sub /mnt/bind rw - ntfs3 /dev/sda2 rw\n"
              "25 21 8:17 / /media/stick rw - vfat /dev/sdb1 rw\n"
              "garbage line\n");

    auto vols =
        listMountedVolumes((root / "mountinfo").string(), (root / "sys").string(), root.string());
    ASSERT_EQ(vols.size(), 3u);
    EXPECT_EQ(vols[0].rootPath, "/");
    EXPECT_EQ(vols[0].fileSystem, "extX");
    EXPECT_EQ(vols[0].sizeText, "476837  MB");
    EXPECT_EQ(vols[1].rootPath, "/media/stick");
    EXPECT_EQ(vols[1].fileSystem, "FAT16");
    EXPECT_EQ(vols[1].sizeText, "64  MB");
    EXPECT_EQ(vols[2].rootPath, "/media/win disk");
    EXPECT_EQ(vols[2].devicePath, "/dev/sda2");
    EXPECT_EQ(vols[2].fileSystem, "NTFS");
    EXPECT_EQ(vols[2].startSector, 0);
}

TEST(DriveList, FileSystemNames) {
    EXPECT_EQ(productFileSystemName("ntfs"), "NTFS");
    EXPECT_EQ(productFileSystemName("exfat"), "exFAT");
    EXPECT_EQ(productFileSystemName("hfsplus"), "HFS+");
    EXPECT_EQ(productFileSystemName("ext3"), "extX");
    EXPECT_EQ(productFileSystemName("ext2"), "extX");
    EXPECT_EQ(productFileSystemName("ext4"), "extX");  // one reader, one name
    EXPECT_EQ(productFileSystemName("msdos"), "FAT");
    EXPECT_EQ(productFileSystemName("xfs"), "XFS");
}

}  // namespace
