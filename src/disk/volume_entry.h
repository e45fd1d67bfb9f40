// One volume or partition: a mounted volume from the drive page, or a partition found by the
// table scan or the sector sweep.
#pragma once

#include <cstdint>
#include <string>

namespace mudlark {

struct VolumeEntry {
    std::string fileSystem;  // "NTFS", "FAT32", "FAT16", "exFAT", "extX", "HFS+", ...
    std::string rootPath;    // mount point of a mounted volume; empty for a found partition
    std::string devicePath;  // device of a mounted volume; the ordinal as text for a partition
    std::string sizeText;    // size in MiB as text ("100  MB")
    std::int64_t startSector = 0;
    bool fromBackup = false;  // the sweep found it by its backup boot sector
};

}  // namespace mudlark
