// Opens any source the sector readers know: a block device, a raw image, a split raw image,
// an Expert Witness set (E01), a VHD or VHDX, a VMDK, a QCOW or QCOW2 image, recognised by
// their content rather than their names; optionally over a GNU ddrescue map file.
#pragma once

#include <memory>
#include <string>

#include "disk/container_read_seek.h"
#include "disk/read_write_interface.h"

namespace mudlark {

struct OpenedSource {
    std::unique_ptr<readWriteInterface> reader;  // null when the source could not be opened
    ContainerInfo info;  // what was opened (also set, as far as known, on failure)
    std::string error;   // why it could not be opened: "<path>: <reason>"
};

// The container of a file by its first bytes (and, for fixed VHD, its last 512 bytes): "E01",
// "L01", "VHD", "VHDX", "VMDK", "QCOW2", or "" for anything else (raw, or a split piece).
std::string sniffContainer(const std::string& path);

// Opens `path` (any piece of a multi-file set: the set is opened from its first piece). With
// a `mapfile`, reads of bytes the map does not mark as rescued fail (see MapFileReadSeek).
OpenedSource openSource(const std::string& path, const std::string& mapfile = {});

// The file filter of the "Open disk image..." dialog: every container openSource reads.
extern const char* const kDiskImageFilter;

}  // namespace mudlark
