// Recycle-bin names: Windows keeps a deleted file as "$R<code><ext>" beside an index file
// "$I<code><ext>" that records the file's former path. After a scan, the "$R" entries get
// back the names the index files record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fs/common/fs_reader.h"

namespace mudlark {

// The former path recorded by a "$I" file, decoded to UTF-8. Version 1 (Vista to 8): the
// path at byte 24, zero-terminated; version 2 (Windows 10 and later): a 32-bit character
// count at byte 24 and the path from byte 28. nullopt for anything else.
std::optional<std::string> parseRecycleIndex(const std::vector<std::uint8_t>& data);
// The part after the last "\" (the whole path when it has none).
std::string recordedFileName(const std::string& path);

// Renames the "$R" entries of every "$RECYCLE.BIN" / "$RECYCLEBIN" folder of the root, per
// the reader's recycleLayout() (per-user sub-folders or directly). Returns the number of
// entries renamed; does nothing for RecycleLayout::None.
std::size_t restoreRecycledNames(FsReader& reader);

}  // namespace mudlark
