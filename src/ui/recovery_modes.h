// The recovery-mode page's decisions, without widgets: which modes a file system offers,
// when "Is Drive Formated..?" is shown, and which page Next opens.
#pragma once

#include <string>

namespace mudlark::ui {

enum RecoveryMode : int { kStandardMode = 1, kAdvancedMode = 2, kDeepMode = 3 };

struct OfferedModes {
    bool standard = true;
    bool advanced = true;
    bool deep = true;
};

// The first three characters of the file-system name after leading blanks.
std::string fileSystemPrefix(const std::string& fileSystem);
// The modes the file system's registry entry offers (NTFS all three, the FAT family no Deep,
// extX Standard only, HFS+ no Advanced); a name nobody knows is offered every mode.
OfferedModes offeredModes(const std::string& fileSystem);
// The offered modes that can run: all of them when a reader reads the file system, none when
// no reader does (a name the registry does not know). The page shows the others disabled,
// with kNoReaderTip.
OfferedModes runnableModes(const std::string& fileSystem);
inline const char* kNoReaderTip = "No reader for this file system";

// "Is Drive Formated..?" is offered with Advanced on FAT16 and FAT32 volumes (not exFAT).
bool formattedBoxShown(const std::string& fileSystem, int mode);
// The page Next opens: the advanced-options page for Advanced, else the scan page.
int nextPageForMode(int mode);

}  // namespace mudlark::ui
