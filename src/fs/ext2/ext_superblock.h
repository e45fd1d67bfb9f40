// The ext2/3/4 superblock test (1024 bytes into its volume) and the file system's
// registration.
#pragma once

#include <cstdint>
#include <optional>

#include "base/bytes.h"
#include "fs/registry.h"

namespace mudlark {

// Volume size in bytes when `sector` is a consistent ext2/3/4 superblock (magic 0xEF53 at
// offset 56 and fields that agree with each other), nullopt otherwise.
std::optional<std::uint64_t> extVolumeBytes(Bytes sector);

FsDescriptor extFileSystem();

}  // namespace mudlark
