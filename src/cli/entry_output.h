// How ls and search print one entry of a result tree: a text line or the JSON object of the
// command-line contract ({"path","folder","deleted","size","sizeText","created","modified",
// "accessed","attributes"}, times in UTC ISO 8601 or null, and "condition" for a file).
#pragma once

#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "fs/common/fs_reader.h"

namespace mudlark::cli {

nlohmann::json entryJson(const FsReader& reader, NodeId node, const NodeInfo& info,
                         const std::string& path);

// Appends `text` as a JSON string (quoted): '"' and '\' escaped, control characters as \n,
// \t ... or \u00XX, and every byte that is not part of well-formed UTF-8 as U+FFFD (names
// from damaged volumes are not always text).
void appendJsonString(std::string& out, const std::string& text);

// The entry's object written straight to `out` as one line, without building a JSON value
// (long listings print tens of thousands of them). `condition` is given for files.
void printEntryJson(std::FILE* out, const FsReader& reader, NodeId node, const NodeInfo& info,
                    const std::string& path, std::optional<Condition> condition = std::nullopt);

// "d  <size> <condition> <path>" for a folder, "f  ..." for a file, with "*" after the letter
// for a deleted entry; the condition column is 11 wide, "-" for folders and "no-data" for
// "no data" (the columns stay split by blanks).
void printEntryLine(std::FILE* out, const NodeInfo& info, const std::string& path,
                    std::optional<Condition> condition = std::nullopt);

// The condition of a file as ls and search list it; nullopt for folders and other entries.
std::optional<Condition> listedCondition(FsReader& reader, NodeId node, const NodeInfo& info);

// A large stdout buffer for long listings.
void useLargeStdoutBuffer();

}  // namespace mudlark::cli
