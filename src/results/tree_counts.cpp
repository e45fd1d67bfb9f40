/*
 * Counts folders, files, deleted files and file bytes below a node with an explicit stack, and
 * formats those counts as one line.
 */
#include "results/tree_counts.h"

#include <vector>

#include "fs/common/text.h"

namespace mudlark {

TreeCounts countTree(const FsReader& reader, NodeId from, std::uint64_t maxNodes) {
    TreeCounts c;
    if (from == kNoNode) from = reader.rootNode();
    // A reader without a root yields all-zero counts.
    if (from == kNoNode) return c;
    std::vector<NodeId> stack{from};
    std::vector<NodeId> kids;
    std::uint64_t visited = 0;
    while (!stack.empty()) {
        const NodeId n = stack.back();
        stack.pop_back();
        kids.clear();
        reader.children(n, kids);
        for (NodeId k : kids) {
            // Every child seen counts, including ones reached again through a looping tree; with
            // maxNodes 2 and three children, the third makes visited 3, so two are counted and
            // truncated is set.
            if (++visited > maxNodes) {
                c.truncated = true;
                return c;
            }
            const NodeInfo info = reader.info(k);
            if (info.isFolder()) {
                ++c.folders;
                stack.push_back(k);
            } else {
                ++c.files;
                if (info.deleted) ++c.deletedFiles;
                c.bytes += info.size;
            }
        }
    }
    return c;
}

std::string countsText(const TreeCounts& c) {
    // Folders and files get singular forms at exactly 1; "deleted" stays unchanged.
    return std::to_string(c.folders) + (c.folders == 1 ? " folder, " : " folders, ") +
           std::to_string(c.files) + (c.files == 1 ? " file (" : " files (") +
           std::to_string(c.deletedFiles) + " deleted), " + formatSizeText(c.bytes);
}

}  // namespace mudlark
