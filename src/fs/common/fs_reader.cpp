#include "fs/common/fs_reader.h"

#include "base/walk_guard.h"

namespace mudlark {

bool FsReader::readFileData(NodeId node, std::vector<std::uint8_t>& out, std::uint64_t maxBytes) {
    out.clear();
    if (info(node).kind != NodeKind::File) return false;
    MemorySink sink(out, maxBytes);
    const SaveResult r = readFile(node, sink);
    // A sink that is full stops the reader early: that is not a failure.
    if (r.status == SaveResult::Status::Failed && !sink.full()) return false;
    return r.status != SaveResult::Status::Skipped && sink.unreadableRanges == 0;
}

std::uint64_t FsReader::countFiles(NodeId folder) const {
    // Iterative walk with a visited set: a damaged volume can link a folder below itself.
    std::uint64_t total = 0;
    std::vector<NodeId> stack{folder};
    std::vector<NodeId> kids;
    VisitedSet seen;
    seen.insert(std::uint64_t(folder));
    while (!stack.empty()) {
        NodeId n = stack.back();
        stack.pop_back();
        kids.clear();
        children(n, kids);
        for (NodeId c : kids) {
            NodeInfo i = info(c);
            if (i.kind == NodeKind::Folder) {
                if (descendOnSave(c) && seen.insert(std::uint64_t(c))) stack.push_back(c);
            } else if (i.kind == NodeKind::File) {
                ++total;
            }
        }
    }
    return total;
}

}  // namespace mudlark
