// The drive page's two lists: the machine's whole disks (from /sys/block) and its mounted
// block-device volumes (from /proc/self/mountinfo). Both roots are parameters so tests can
// point them at a fake tree.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "disk/volume_entry.h"

namespace mudlark {

struct DriveInfo {
    int number = 0;           // 0, 1, 2, ... in name order
    std::string name;         // "sda"
    std::string devicePath;   // "/dev/sda"
    std::string model;        // trimmed model name, empty when none
    std::string displayName;  // the model, or the device path when there is no model
    std::uint64_t sizeBytes = 0;
};

// Whole disks under `sysBlock` (partitions and empty slots of size 0 are left out), sorted by
// name with digit runs compared as numbers. Every disk is listed whether or not the user may
// open it: the open says why it fails.
std::vector<DriveInfo> enumerateDrives(const std::string& sysBlock = "/sys/block",
                                       const std::string& devRoot = "/dev");

// Mounted block-device volumes, sorted by mount point (the order the page's array keeps; the
// page lists them from the last to the first). One entry per device: its first mount of the
// whole file system. `sysRoot` is where "dev/block/MAJ:MIN/size" and "class/block/NAME/size"
// give the size.
std::vector<VolumeEntry> enumerateVolumes(const std::string& mountinfo = "/proc/self/mountinfo",
                                          const std::string& sysRoot = "/sys");

// The product's name for a Linux file-system type ("vfat" -> "FAT32" or "FAT" by the boot
// sector when `device` is readable, "ntfs3" -> "NTFS", "exfat" -> "exFAT", ...).
std::string productFileSystemName(const std::string& linuxType, const std::string& device);

// "%d  MB": bytes / 1,048,576 with two blanks.
std::string volumeSizeText(std::uint64_t bytes);

}  // namespace mudlark
