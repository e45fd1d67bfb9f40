#include "fs/common/fs_reader.h"

#include <algorithm>

#include "base/walk_guard.h"

namespace mudlark {

const char* conditionName(Condition c) {
    switch (c) {
        case Condition::Intact:
            return "intact";
        case Condition::Recovered:
            return "recovered";
        case Condition::Overwritten:
            return "overwritten";
        case Condition::Damaged:
            return "damaged";
        case Condition::NoData:
            return "no data";
    }
    return "damaged";
}

std::optional<Condition> parseCondition(std::string_view name) {
    if (name == "no-data" || name == "nodata" || name == "no_data") return Condition::NoData;
    for (int i = 0; i < kConditionCount; ++i)
        if (name == conditionName(Condition(i))) return Condition(i);
    return std::nullopt;
}

Condition FsReader::condition(NodeId node, std::string* why) {
    const NodeInfo ni = info(node);
    if (!ni.deleted) return Condition::Intact;
    auto say = [why](const char* text) {
        if (why) *why = text;
    };
    if (ni.size == 0) {
        say("nothing left to read: its size is 0");
        return Condition::NoData;
    }
    std::vector<ByteRange> ranges;
    if (!dataRanges(node, ranges)) {
        say("where its data lies cannot be checked against the free space");
        return Condition::Overwritten;
    }
    if (ranges.empty()) {
        say("nothing left to read: it holds no data blocks");
        return Condition::NoData;
    }
    const std::optional<bool> free = allFree(ranges);
    if (!free) {
        say("the free space of this volume is not known");
        return Condition::Overwritten;
    }
    if (!*free) {
        say("part of its space belongs to other files now");
        return Condition::Overwritten;
    }
    return Condition::Recovered;
}

std::optional<bool> FsReader::allFree(const std::vector<ByteRange>& ranges) {
    if (freeKnown_ == 0) {
        free_.clear();
        freeKnown_ = freeRanges(free_) ? 1 : -1;
    }
    if (freeKnown_ < 0) return std::nullopt;
    for (const ByteRange& r : ranges) {
        std::uint64_t pos = r.offset, left = r.length;
        while (left > 0) {
            // The free range that holds `pos`: the last one starting at or before it.
            auto it =
                std::upper_bound(free_.begin(), free_.end(), pos,
                                 [](std::uint64_t p, const ByteRange& f) { return p < f.offset; });
            if (it == free_.begin()) return false;
            --it;
            if (pos - it->offset >= it->length) return false;
            const std::uint64_t take = std::min(left, it->length - (pos - it->offset));
            pos += take;
            left -= take;
        }
    }
    return true;
}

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
