/*
 * Reads recycle-bin index files and gives the matching data entries back their recorded names.
 * restoreRecycledNames finds the bin folders among the root's children and, depending on the
 * reader's layout, processes either the bin itself or each of its sub-folders. For each such
 * folder, restoreInFolder reads every "$I" file through the reader, decodes it with
 * parseRecycleIndex, keeps the last component of the path, and renames every child whose name
 * equals the index name with "$R" in place of "$I", compared case-insensitively.
 */
#include "results/recycle_names.h"

#include <map>

#include "base/bytes.h"
#include "fs/common/text.h"

namespace mudlark {

namespace {

// Version 1 files are 544 bytes; version 2 holds at most a 32,767-character path.
constexpr std::uint64_t kV1MaxBytes = 2048;
// A 28-byte header plus 32,768 UTF-16 units, so the longest path still fits with its terminating
// zero.
constexpr std::uint64_t kMaxIndexBytes = 28 + 2 * 32768;

// Reads at most `units` UTF-16 units and stops at the first unit whose two bytes are both zero.
// Example: bytes 41 00 42 00 00 00 give "AB".
std::string decodeZeroTerminated(const std::uint8_t* p, std::size_t units) {
    std::size_t n = 0;
    while (n < units && (p[2 * n] | p[2 * n + 1]) != 0) ++n;
    return utf16leToUtf8(p, n);
}

bool startsWithIgnoreCase(const std::string& s, const char* prefix) {
    std::string_view p(prefix);
    return s.size() >= p.size() && equalsIgnoreCase(std::string_view(s).substr(0, p.size()), p);
}

// Index-file step for one folder: maps "$I" names to recorded names, then renames the
// matching "$R" children. Returns the number renamed.
std::size_t restoreInFolder(FsReader& reader, NodeId folder) {
    std::vector<NodeId> kids;
    reader.children(folder, kids);
    std::map<std::string, std::string> recycleNames;  // "$I" name -> recorded name
    std::vector<std::uint8_t> data;
    for (NodeId k : kids) {
        NodeInfo ki = reader.info(k);
        if (ki.kind != NodeKind::File || !startsWithIgnoreCase(ki.name, "$I")) continue;
        data.clear();
        // A file that cannot be read is skipped, as is one whose index does not decode.
        if (!reader.readFileData(k, data, kMaxIndexBytes)) continue;
        auto path = parseRecycleIndex(data);
        if (!path) continue;
        std::string name = recordedFileName(*path);
        // A path that ends in "\" yields an empty name and is left out.
        if (!name.empty()) recycleNames[ki.name] = std::move(name);
    }
    if (recycleNames.empty()) return 0;
    // Names as they were before this pass, so that a restored name is never matched again.
    std::vector<std::string> names;
    names.reserve(kids.size());
    for (NodeId k : kids) names.push_back(reader.info(k).name);
    std::size_t renamed = 0;
    for (const auto& [indexName, recorded] : recycleNames) {
        // Example: "$IABC123.jpg" looks for "$RABC123.jpg".
        std::string dataName = "$R" + indexName.substr(2);
        for (std::size_t i = 0; i < kids.size(); ++i) {
            // Every child that matches is renamed and counted, not only the first one.
            if (equalsIgnoreCase(names[i], dataName)) {
                reader.renameNode(kids[i], recorded);
                ++renamed;
            }
        }
    }
    return renamed;
}

}  // namespace

std::optional<std::string> parseRecycleIndex(const std::vector<std::uint8_t>& data) {
    // Anything shorter than the 28-byte header is rejected, whatever its version.
    if (data.size() < 28) return std::nullopt;
    // The version is read as a 64-bit little-endian number at byte 0.
    const std::uint64_t version = le64(data.data());
    if (version == 1) {
        if (data.size() >= kV1MaxBytes) return std::nullopt;
        // Example: a 544-byte file gives (544 - 24) / 2 = 260 units to scan for the terminator;
        // files of 2048 bytes or more are rejected.
        return decodeZeroTerminated(data.data() + 24, (data.size() - 24) / 2);
    }
    if (version == 2) {
        const std::uint64_t count = le32(data.data() + 24);  // characters, with the final zero
        const std::uint64_t avail = (data.size() - 28) / 2;
        // Example: a 48-byte file holds (48 - 28) / 2 = 10 units, so a count of 11 is rejected,
        // and so is a count of 0.
        if (count == 0 || count > avail) return std::nullopt;
        return decodeZeroTerminated(data.data() + 28, std::size_t(count));
    }
    return std::nullopt;
}

std::string recordedFileName(const std::string& path) {
    auto slash = path.rfind('\\');
    // Example: "C:\Photos\a.jpg" gives "a.jpg".
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::size_t restoreRecycledNames(FsReader& reader) {
    const RecycleLayout layout = reader.recycleLayout();
    if (layout == RecycleLayout::None) return 0;
    std::vector<NodeId> top, users;
    reader.children(reader.rootNode(), top);
    std::size_t renamed = 0;
    for (NodeId bin : top) {
        NodeInfo bi = reader.info(bin);
        // The bin names are compared exactly, so case matters here.
        if (!bi.isFolder() || (bi.name != "$RECYCLE.BIN" && bi.name != "$RECYCLEBIN")) continue;
        // Direct: the "$I" and "$R" entries sit in the bin itself; otherwise they sit in its
        // sub-folders, and children of the bin that are not folders are skipped.
        if (layout == RecycleLayout::Direct) {
            renamed += restoreInFolder(reader, bin);
            continue;
        }
        users.clear();
        reader.children(bin, users);
        for (NodeId user : users)
            if (reader.info(user).isFolder()) renamed += restoreInFolder(reader, user);
    }
    return renamed;
}

}  // namespace mudlark
