// The one walk over a reader's folder tree used by the listing and the search: pre-order, in
// the reader's child order, every folder entered once (a damaged volume can link a folder
// below itself), iterative so that deep trees cannot exhaust the stack.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/scan_control.h"
#include "fs/common/fs_reader.h"

namespace mudlark {

struct WalkEntry {
    NodeId node;
    const NodeInfo& info;
    const std::string& path;  // parent path + "/" + name
    int depth;                // 1 for the children of the start node
};

// Called for every node below the start; for a folder, return true to walk into it.
using WalkVisitor = std::function<bool(const WalkEntry&)>;

// Walks below `start`, whose own path is `startPath` ("" for the root, so that children are
// "/name"). A folder with an empty name adds nothing to the path. Polls `control` (may be
// null) once per node; returns false when stopped.
bool walkBelow(const FsReader& reader, NodeId start, const std::string& startPath,
               ScanControl* control, const WalkVisitor& visit);

// The nodes at `path` ("/A/B", "/" or "" for the root), matching names exactly. Several
// nodes when a folder holds a name more than once (a deleted and a live file).
std::vector<NodeId> findPath(const FsReader& reader, std::string_view path);

}  // namespace mudlark
