// The drive page's two lists: whole-disk block devices (from /sys/block) and mounted
// block-device volumes (from /proc/self/mountinfo). The roots are parameters so that tests
// run against fake trees.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "disk/volume_entry.h"

namespace mudlark {

struct PhysicalDrive {
    int number = 0;          // 0, 1, 2, ... in name order
    std::string name;        // model name, or "\\.\PhysicalDrive%d" when there is none
    std::string devicePath;  // "/dev/sda"
    std::uint64_t sizeBytes = 0;
};

// Whole disks with a medium (empty removable slots, size 0, are left out), in name order.
std::vector<PhysicalDrive> listPhysicalDrives(const std::string& sysRoot = "/sys");

// Mounted block-device volumes, one per device, in mount-point order (the drive page lists
// them from the last to the first). rootPath = mount point, devicePath = /dev/..., sizeText
// "%d  MB", startSector 0. `devRoot` prefixes device paths when the boot sector is read to
// tell FAT16 from FAT32 (tests point it into their fake tree).
std::vector<VolumeEntry> listMountedVolumes(
    const std::string& mountinfoPath = "/proc/self/mountinfo", const std::string& sysRoot = "/sys",
    const std::string& devRoot = "");

// The product's name for a Linux file-system type ("ntfs3" -> "NTFS", "exfat" -> "exFAT",
// "ext3" -> "extX").
std::string productFileSystemName(const std::string& linuxType);

// "%d  MB" of a byte count (two blanks).
std::string volumeSizeText(std::uint64_t bytes);

}  // namespace mudlark
