// How ls and search print one entry of a result tree: a text line or the JSON object of the
// command-line contract ({"path","folder","deleted","size","sizeText","created","modified",
// "accessed","attributes"} in that order, times in UTC ISO 8601 or null).
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "fs/common/fs_reader.h"

namespace mudlark::cli {

// Appends `text` as a JSON string (quoted): '"' and '\' escaped, control characters as \n, \t
// ... or \u00XX, and every byte that is not part of well-formed UTF-8 as U+FFFD (names from
// damaged volumes are not always text).
void appendJsonString(std::string& out, std::string_view text);

// One entry as a JSON line ('\n' included), appended to `out`.
void appendEntryJson(std::string& out, const FsReader& reader, NodeId node, const NodeInfo& info,
                     std::string_view path);

// Writes entries as JSON lines to a stream through one buffer reused for every line.
class EntryJsonWriter {
  public:
    explicit EntryJsonWriter(std::FILE* out) : out_(out) {}
    void write(const FsReader& reader, NodeId node, const NodeInfo& info, std::string_view path);

  private:
    std::FILE* out_;
    std::string line_;
};

// "d  <size> <path>" for a folder, "f  ..." for a file, with "*" after the letter for a
// deleted entry.
void printEntryLine(std::FILE* out, const NodeInfo& info, const std::string& path);

// A large stdout buffer for long listings.
void useLargeStdoutBuffer();

}  // namespace mudlark::cli
