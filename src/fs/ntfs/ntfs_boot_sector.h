// The NTFS boot-sector test and the file system's registration.
#pragma once

#include "base/bytes.h"
#include "fs/registry.h"

namespace mudlark {

// NTFS boot sector: jump 0xEB 0x52, 512 bytes per sector; `requireOemName` also asks for
// "NTFS" at offset 3 (the sweep does, the table scan of a GPT partition does not).
bool isNtfsBootSector(Bytes sector, bool requireOemName);

FsDescriptor ntfsFileSystem();

}  // namespace mudlark
