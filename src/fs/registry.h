// The file systems Mudlark knows, in one table: the name the product shows, the names other
// sources use for it, how its boot sector or superblock is recognised, the scan modes it
// offers and the reader that reads it. The table scan, the sector sweep, the CLI's volume
// choice, the drive page, the mounted-volume list, the recovery-mode page and the reader
// factory all ask here, so adding a file system is its own folder under fs/ plus one line in
// registry.cpp.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "fs/common/fs_reader.h"

namespace mudlark {

// Who asks a probe: the table scan tests the first sectors of a partition it was told about;
// the sweep tests every sector of a disk, so its tests are stricter where a loose one would
// find volumes in random data.
enum class ClassifyRoad { Table, Sweep };

// What a probe recognised.
struct FsProbeHit {
    std::int64_t sizeBytes = 0;  // the volume's size as its header gives it (0 when unknown)
    // The name to list when it differs from the descriptor's (FAT12 is listed "UNKNOWN").
    const char* listName = nullptr;
    // The status text when this kind is found ("found FAT 32..."); "%d" in it is replaced
    // by the number of volumes of this kind found so far. Null: none.
    const char* foundText = nullptr;
    // Blanks between the size in MiB and "MB" in the volume list.
    const char* sizeBlanks = "  ";
    // Sectors the volume holds beyond sizeBytes (NTFS keeps its backup boot sector there).
    std::int64_t trailingSectors = 0;
    // A backup copy of the boot sector (not the volume's first sector): the volume starts
    // backupSectorsIn sectors before the probed sector.
    std::int64_t backupSectorsIn = 0;
    // Where this sector lies in its volume when it is the volume's backup boot sector
    // (512-byte sectors from the volume's start: exFAT's backup region, FAT32's backup sector,
    // NTFS's last sector); 0 when the file system keeps no backup copy. One sector alone does
    // not say which copy it is: the sweep asks `confirm` at both candidate starts.
    std::int64_t backupCopyAt = 0;
    // A sector of the volume (512-byte sectors from its start) holding a structure that only
    // a volume starting there has (the first FAT, the MFT), and the test for it.
    std::int64_t confirmSectorIn = -1;
    bool (*confirm)(const std::uint8_t* sector) = nullptr;
};

struct FsDescriptor {
    std::string name;                  // as the product shows it: "NTFS", "FAT64", "extX"
    std::vector<std::string> aliases;  // lower-case names other sources use: mount types
                                       // ("vfat", "ext4"), --fs names, older spellings
    std::string cliName;               // the --fs name shown in help ("exfat")
    std::string mountedName;           // how the drive page names a mounted volume of this
                                       // kind, when that differs from `name` ("exFAT")
    std::vector<ScanMode> modes;       // the recovery modes it offers, in page order
    // Byte offset into the volume of the 512-byte sector the probe tests (0 for boot
    // sectors; 1024 for the ext superblock and the HFS+ volume header).
    std::uint32_t probeOffset = 0;
    // Tests one 512-byte sector lying probeOffset bytes into a candidate volume.
    std::optional<FsProbeHit> (*probe)(Bytes sector, ClassifyRoad road) = nullptr;
    // Whether the sweep looks for it (the table scan always does).
    bool swept = true;
    // The reader; null while the file system has none.
    std::unique_ptr<FsReader> (*make)() = nullptr;

    bool hasReader() const { return make != nullptr; }
    bool offers(ScanMode mode) const;
};

// Every registered file system, in probing order.
const std::vector<FsDescriptor>& fileSystems();
// The descriptor for a product name or alias (case-insensitive), or null.
const FsDescriptor* findFileSystem(std::string_view nameOrAlias);
// The product name for a name or alias ("ext4" -> "extX", "vfat" -> "FAT32"); `fallback`
// (or the text itself, when fallback is null) when nobody knows it.
std::string productFsName(std::string_view nameOrAlias, const char* fallback = nullptr);

// A reader for a file system named by product name or alias; null when none exists (the
// scan page then shows "Not a valid Drive .Go back").
std::unique_ptr<FsReader> makeReader(std::string_view fileSystem);

struct Identified {
    const FsDescriptor* fs = nullptr;
    std::string listName;  // the descriptor's name, or the hit's listName
    FsProbeHit hit;
    explicit operator bool() const { return fs != nullptr; }
};

// Identifies the volume whose first bytes are `head` (at least 2048 bytes to see every
// probe; shorter heads skip the probes they cannot reach), trying every file system in
// order.
Identified identifyVolume(Bytes head, ClassifyRoad road);
// Identifies one 512-byte sector: on the table road only as the first sector of a volume;
// on the sweep road as any file system's probe sector (FsDescriptor::probeOffset and the
// hit's backupSectorsIn then say where its volume starts).
Identified identifySector(Bytes sector, ClassifyRoad road);
// Cheap first look for hot loops: false when no swept probe can match this sector.
inline bool mayBeProbeSector(const std::uint8_t* p) {
    return p[0] == 0xEB || p[0] == 0xE9 || p[0] == 'H' || (p[56] == 0x53 && p[57] == 0xEF);
}

}  // namespace mudlark
