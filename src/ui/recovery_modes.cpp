/*
 * Decides, without widgets, which recovery modes a file system is offered and allowed to run,
 * whether the formatted-drive box appears, and which page Next leads to, all by looking the name
 * up in the file-system registry.
 */
#include "ui/recovery_modes.h"

#include <cctype>

#include "fs/registry.h"
#include "ui/page_ids.h"

namespace mudlark::ui {
namespace {
// Compares case-insensitively and needs equal length. "FAT" matches "fat", but "FAT3" does not.
bool sameText(const std::string& a, const char* b) {
    std::size_t i = 0;
    for (; i < a.size() && b[i]; ++i)
        if (std::tolower((unsigned char)a[i]) != std::tolower((unsigned char)b[i])) return false;
    return i == a.size() && b[i] == 0;
}
}  // namespace

std::string fileSystemPrefix(const std::string& fileSystem) {
    std::size_t i = 0;
    while (i < fileSystem.size() && std::isspace((unsigned char)fileSystem[i])) ++i;
    // Leading whitespace is skipped, and a name shorter than three characters comes back whole. "
    // FAT32" gives "FAT".
    return fileSystem.substr(i, 3);
}

OfferedModes offeredModes(const std::string& fileSystem) {
    OfferedModes m;
    const FsDescriptor* d = findFileSystem(fileSystem);
    // An unknown name keeps the defaults, which offer all three modes.
    if (!d) return m;
    m.standard = d->offers(ScanMode::Standard);
    m.advanced = d->offers(ScanMode::Advanced);
    m.deep = d->offers(ScanMode::Deep);
    return m;
}

OfferedModes runnableModes(const std::string& fileSystem) {
    const FsDescriptor* d = findFileSystem(fileSystem);
    // An unknown name, or one with no reader, gets all three modes set to false.
    if (!d || !d->hasReader()) return OfferedModes{false, false, false};
    return offeredModes(fileSystem);
}

bool formattedBoxShown(const std::string& fileSystem, int mode) {
    // The FAT16 and FAT32 readers take it; exFAT ("FAT64") offers no formatted-drive choice.
    const FsDescriptor* d = findFileSystem(fileSystem);
    if (d && d->name == "FAT64") return false;
    return mode == kAdvancedMode && sameText(fileSystemPrefix(fileSystem), "fat");
}

int nextPageForMode(int mode) {
    return mode == kAdvancedMode ? kAdvancedOptionsPage : kScanPage;
}

}  // namespace mudlark::ui
