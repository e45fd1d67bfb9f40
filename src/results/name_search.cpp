/*
 * Compiles the pattern once, then goes through the root's top-level entries: an entry without
 * children is tested directly, and a folder is walked with walkBelow, testing each file and
 * descending only into folders that descendOnSave allows. Each hit is counted, passed to onHit and
 * shown as the status. Every return goes through finish, which records whether a stop was
 * requested, clears that request and shows kSearchFinishedText.
 */
#include "results/name_search.h"

#include <regex>

#include "results/tree_walk.h"

namespace mudlark {

std::string searchedFileText(std::uint64_t count) {
    return "searched file " + std::to_string(count);
}

SearchOutcome searchNames(const FsReader& reader, const std::string& pattern,
                          ScanObserver& observer, ScanControl& control,
                          const std::function<void(const SearchHit&)>& onHit) {
    SearchOutcome out;
    // Every exit, including an empty or invalid pattern, goes through here so the stop request is
    // always cleared.
    auto finish = [&] {
        out.stopped = control.stopping();
        control.clearStop();
        observer.setStatus(kSearchFinishedText);
        return out;
    };
    if (pattern.empty()) return finish();

    // "|" is the grammar's own alternation, so "jpg|png" needs no splitting and grouped
    // alternatives such as "(a|b)c" keep their meaning.
    std::regex re;
    try {
        re.assign(pattern, std::regex::ECMAScript);
    } catch (const std::regex_error&) {
        // The caller is left to show kInvalidPatternText; no entry is walked.
        out.patternValid = false;
        return finish();
    }

    // Returns false only when regex_search throws on this name; a missed match still returns true.
    auto test = [&](NodeId node, const std::string& name, const std::string& path) {
        bool match = false;
        try {
            match = std::regex_search(name, re);
        } catch (const std::regex_error&) {
            return false;  // too complex for this name: ends this folder's walk
        }
        if (match) {
            ++out.hits;
            onHit(SearchHit{node, path, reader.options().rootName});
            observer.setStatus(searchedFileText(out.hits));
        }
        return true;
    };

    const NodeId root = reader.rootNode();
    if (root == kNoNode) return finish();
    std::vector<NodeId> top;
    reader.children(root, top);
    for (NodeId t : top) {
        if (control.poll()) break;
        NodeInfo ti = reader.info(t);
        const std::string topPath = "/" + ti.name;
        if (!reader.hasChildren(t)) {
            // A file, or an empty folder: its own name is tested.
            test(t, ti.name, topPath);
            continue;
        }
        // An entry that has children but is not a folder is skipped.
        if (!ti.isFolder()) continue;
        const std::uint64_t total = reader.countFiles(t);
        // The progress range is set per top-level folder from its file count, and the position is
        // moved to the end after the walk however many files were visited.
        observer.setRange(0, std::int64_t(total));
        observer.setPosition(0);
        bool folderEnded = false;
        // A top-level folder with an empty name passes an empty prefix instead of "/".
        walkBelow(reader, t, ti.name.empty() ? std::string() : topPath, &control,
                  [&](const WalkEntry& e) {
                      // After a regex failure every later entry of this folder gets false straight
                      // away.
                      if (folderEnded) return false;
                      if (e.info.kind == NodeKind::File && !test(e.node, e.info.name, e.path)) {
                          folderEnded = true;
                          return false;
                      }
                      // True is returned only for folders that the reader allows descending into;
                      // files and other entries give false.
                      return e.info.isFolder() && reader.descendOnSave(e.node);
                  });
        observer.setPosition(std::int64_t(total));
    }
    return finish();
}

}  // namespace mudlark
