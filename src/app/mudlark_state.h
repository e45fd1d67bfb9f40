// The few values that the wizard pages and their workers pass to each other. One instance
// for the process; the wizard's application object and the CLI both use it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "disk/read_write_interface.h"

namespace mudlark {

struct MudlarkState {
    bool isDriveFormatted = false;               // "Is Drive Formated..?" on the recovery-mode page
    std::uint64_t totalSectors = 0;              // 512-byte sectors of the device the reader opened
    std::unique_ptr<readWriteInterface> reader;  // the current sector reader
    std::string mapFile;            // ddrescue map file of the chosen image ("" for none)
    std::string sourcePath;         // the device or image file the reader last opened
    int entryPage = 0;              // 130 once the drive page's Next has run
    bool isVolumeSelected = false;  // a mounted volume (true) or a physical drive (false)
    std::string searchText;         // the scan page's search box, as last searched
    std::string rootName = "ROOT";  // label of the root folder of every result tree

    // Back to the start-up values (tests use it between cases).
    void reset() { *this = MudlarkState{}; }
};

MudlarkState& sharedState();

// Opens `path` into `reader` for the wizard: on success sets totalSectors; on failure shows
// why: a container's reason (a missing segment, a damaged header...), or "invalid handle ..."
// followed by the path and the system's reason (the failed call's error text), with the rights hint
// when permission was refused to a user who is not root.
bool openSource(readWriteInterface& reader, const std::string& path);

}  // namespace mudlark
