/*
 * Decides whether a chosen output folder may be used. A folder that checkOutputPlacement places on
 * the source disk is refused after a warning. A source mounted read-write only gets a warning, and
 * the folder is still accepted.
 */
#include "ui/output_folder_check.h"

#include "app/mudlark_state.h"
#include "base/message.h"
#include "disk/output_guard.h"

namespace mudlark::ui {

bool outputFolderAllowed(const QString& folder) {
    const std::string source = sharedState().sourcePath;
    // With no source chosen or no folder given, there is nothing to compare, so the folder is
    // accepted.
    if (source.empty() || folder.isEmpty()) return true;
    const OutputPlacement placed = checkOutputPlacement(source, folder.toStdString());
    if (placed.onSource) {
        showMessage("The folder " + folder.toStdString() + " lies on the disk being recovered (" +
                        placed.reason +
                        "). Every file written there can overwrite lost files. Please choose a "
                        "folder on another disk.",
                    MessageIcon::Warning);
        return false;
    }
    const std::string mount = writableMountOf(source);
    if (!mount.empty())
        showMessage(source + " is mounted read-write at " + mount +
                        ": files written to it meanwhile can overwrite what is being recovered.",
                    MessageIcon::Warning);
    return true;
}

}  // namespace mudlark::ui
