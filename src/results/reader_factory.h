// Picks the reader for a volume's file system, matching the names the scan page compares
// (case-insensitive): "ntfs", "fat32", "fat16"/"fat", "extX", "fat64"/"exFat", "HFS+".
#pragma once

#include <memory>
#include <string>

#include "fs/common/fs_reader.h"

namespace mudlark {

// Null when no reader exists for that file system (the scan page then shows
// "Not a valid Drive .Go back").
std::unique_ptr<FsReader> makeReader(const std::string& fileSystem);

}  // namespace mudlark
