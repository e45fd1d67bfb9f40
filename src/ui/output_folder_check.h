// The wizard's check of a chosen output folder against the source being recovered.
#pragma once

#include <QString>

namespace mudlark::ui {

// False, after telling the user why, when `folder` lies on the disk being recovered (every
// file written there can overwrite lost data); the caller asks for another folder. A source
// mounted read-write is warned about, and the folder is accepted.
bool outputFolderAllowed(const QString& folder);

}  // namespace mudlark::ui
