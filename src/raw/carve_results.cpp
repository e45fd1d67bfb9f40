/*
 * Collects carved files grouped by category and shows them as a tree of node ids. Node 0 is the
 * root and nodes 1..n are the categories in the order first seen. Each file gets `kFileBase` plus
 * its position in `files_`. `children` and `info` answer the tree view from these ids. `readFile`
 * copies a file's bytes from `read_` into a sink in chunks, reporting unreadable chunks as damage
 * instead of failing.
 */
#include "raw/carve_results.h"

namespace mudlark {

std::string categoryLabel(const std::string& category, std::size_t count) {
    return category + " (" + std::to_string(count) + ")";
}

NodeId CarveResults::add(const CarvedFile& file) {
    auto it = categoryIndex_.find(file.category);
    if (it == categoryIndex_.end()) {
        // A category's index is fixed when it is first seen; `clear` is the only thing that
        // renumbers categories.
        it = categoryIndex_.emplace(file.category, categories_.size()).first;
        categories_.push_back({file.category, {}});
    }
    const NodeId node = kFileBase + NodeId(files_.size());
    files_.push_back(file);
    categories_[it->second].files.push_back(node);
    return node;
}

void CarveResults::clear() {
    categories_.clear();
    categoryIndex_.clear();
    files_.clear();
}

NodeId CarveResults::categoryNode(const std::string& category) const {
    auto it = categoryIndex_.find(category);
    // A category's node id is its index plus 1, because 0 is the root.
    return it == categoryIndex_.end() ? kNoNode : NodeId(1 + it->second);
}

void CarveResults::children(NodeId node, std::vector<NodeId>& out) const {
    out.clear();
    if (node == 0) {
        for (std::size_t i = 0; i < categories_.size(); ++i) out.push_back(NodeId(1 + i));
    } else if (node >= 1 && std::size_t(node) <= categories_.size()) {
        out = categories_[std::size_t(node - 1)].files;
    }
}

NodeInfo CarveResults::info(NodeId node) const {
    NodeInfo i;
    if (node == 0) {
        i.name = kRawRootText;
        i.kind = NodeKind::Folder;
    } else if (node >= 1 && std::size_t(node) <= categories_.size()) {
        const Category& c = categories_[std::size_t(node - 1)];
        i.name = categoryLabel(c.text, c.files.size());
        i.kind = NodeKind::Folder;
    } else if (isFile(node)) {
        const CarvedFile& f = file(node);
        i.name = f.name;
        i.size = std::uint64_t(f.length);
        // Every carved file is reported as deleted.
        i.deleted = true;
    } else {
        i.kind = NodeKind::Other;
    }
    return i;
}

SaveResult CarveResults::readFile(NodeId node, ByteSink& sink) {
    if (!isFile(node)) return {SaveResult::Status::Failed, 0, "not a file"};
    const CarvedFile& f = file(node);
    // The buffer is capped at 4 MiB (4 << 20), so a 10 MiB file is read as 4, 4 and 2 MiB chunks.
    std::vector<std::uint8_t> buf(std::size_t(std::min<std::int64_t>(f.length, 4 << 20)));
    std::uint64_t done = 0;
    const std::uint64_t length = std::uint64_t(f.length);
    // Copying also stops once the sink reports it is full; `bytesWritten` then counts only what
    // was passed on.
    while (done < length && !sink.full()) {
        const std::size_t n = std::size_t(std::min<std::uint64_t>(buf.size(), length - done));
        const bool ok = read_(std::uint64_t(f.start) + done, buf.data(), n);
        // A failed read does not end the copy: the chunk's length goes to `sink.unreadable` and
        // the loop continues.
        const bool written = ok ? sink.write(buf.data(), n) : sink.unreadable(n, "read error");
        if (!written)
            return {SaveResult::Status::Failed, 0,
                    sink.error.empty() ? std::string("write failed") : sink.error};
        done += n;
    }
    SaveResult res;
    res.bytesWritten = done;
    // Any unreadable bytes turn a complete copy into a Damaged result, citing the sink's first
    // problem.
    if (sink.unreadableBytes > 0) {
        res.status = SaveResult::Status::Damaged;
        res.reason = "some sectors could not be read (zeros written): " + sink.firstProblem;
    }
    return res;
}

}  // namespace mudlark
