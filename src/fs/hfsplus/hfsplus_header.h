// The HFS+ volume-header test (1024 bytes into its volume) and the file system's registration.
#pragma once

#include <cstdint>

#include "base/bytes.h"
#include "fs/registry.h"

namespace mudlark {

// HFS+ volume header: "H", "+", 0x00 (HFSX: "H", "X", 0x00).
bool isHfsPlusHeader(Bytes sector);
// Volume size a header gives (block size x total blocks, both big-endian), or 0 when the
// block size is not a power of two from 512 or the product overflows.
std::uint64_t hfsPlusVolumeBytes(Bytes header);

FsDescriptor hfsPlusFileSystem();

}  // namespace mudlark
