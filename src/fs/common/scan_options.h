// Everything a scan is told: the mode and the user's choices for it. The faces fill one value
// and hand it to FsReader::scan(); the engine keeps no shared state of its own.
#pragma once

#include <cstdint>
#include <string>

namespace mudlark {

enum class ScanMode { Standard = 1, Advanced = 2, Deep = 3 };

struct ScanOptions {
    ScanMode mode = ScanMode::Standard;
    // "Is Drive Formated..?": the allocation tables are not to be trusted (FAT readers read
    // files as consecutive clusters).
    bool formatted = false;
    // Advanced mode positions, in 512-byte sectors relative to the volume; -1 leaves the
    // value to the reader (the boot sector's, when it is valid).
    std::int64_t mftSector = -1;   // NTFS: the MFT (or its mirror) to read
    std::int64_t fatSector = -1;   // FAT, exFAT: the allocation table to trust
    std::int64_t heapSector = -1;  // exFAT: the cluster heap
    int sectorsPerCluster = 0;     // 0: the boot sector's
    // Label of the root item of every result tree.
    std::string rootName = "ROOT";
};

}  // namespace mudlark
