/*
 * Walks a reader's tree depth-first with an explicit stack of frames, each holding one folder's
 * children, the index of the next one and that folder's path. A visited set keeps each folder from
 * being entered twice. findPath resolves a slash path one level at a time, keeping every node
 * whose name matches.
 */
#include "results/tree_walk.h"

#include <algorithm>
#include <vector>

#include "base/walk_guard.h"

namespace mudlark {

namespace {
// kids is filled once when the frame is pushed; next advances as each child is visited.
struct Frame {
    std::vector<NodeId> kids;
    std::size_t next = 0;
    std::string path;
};
}  // namespace

bool walkBelow(const FsReader& reader, NodeId start, const std::string& startPath,
               ScanControl* control, const WalkVisitor& visit) {
    VisitedSet entered;
    // The start is marked so a link back to it is not walked into again.
    entered.insert(std::uint64_t(start));
    std::vector<Frame> stack(1);
    stack.back().path = startPath;
    reader.children(start, stack.back().kids);
    std::string childPath;
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next >= top.kids.size()) {
            stack.pop_back();
            continue;
        }
        // Polled once per node before its visit; a stop returns false with no further visits.
        if (control && control->poll()) return false;
        NodeId node = top.kids[top.next++];
        NodeInfo info = reader.info(node);
        // Built in place: the buffer is reused from one entry to the next.
        childPath.assign(top.path);
        // With startPath "" a child "A" gives "/A"; an empty-named folder keeps its parent's path.
        if (!(info.name.empty() && info.isFolder())) {
            childPath += '/';
            childPath += info.name;
        }
        // Children of the start see one frame, so depth 1.
        const int depth = int(stack.size());
        bool descend = visit(WalkEntry{node, info, childPath, depth});
        // The folder is entered only when the visitor asks and the set reports it as new.
        if (descend && info.isFolder() && entered.insert(std::uint64_t(node))) {
            Frame f;
            f.path = childPath;
            reader.children(node, f.kids);
            stack.push_back(std::move(f));  // `top` is not used past this point
        }
    }
    return true;
}

std::vector<NodeId> findPath(const FsReader& reader, std::string_view path) {
    std::vector<NodeId> level;
    if (reader.rootNode() == kNoNode) return level;
    level.push_back(reader.rootNode());
    std::vector<NodeId> kids, next;
    std::size_t pos = 0;
    while (pos < path.size() && !level.empty()) {
        while (pos < path.size() && path[pos] == '/') ++pos;
        if (pos >= path.size()) break;
        std::size_t end = std::min(path.find('/', pos), path.size());
        std::string_view part = path.substr(pos, end - pos);
        pos = end;
        next.clear();
        for (NodeId f : level) {
            // A file in the current level has no children to search, so it is passed over.
            if (!reader.info(f).isFolder()) continue;
            kids.clear();
            reader.children(f, kids);
            for (NodeId k : kids)
                if (reader.info(k).name == part) next.push_back(k);
        }
        // A part that matches nothing empties the level, which ends the loop with no nodes.
        level.swap(next);
    }
    return level;
}

}  // namespace mudlark
