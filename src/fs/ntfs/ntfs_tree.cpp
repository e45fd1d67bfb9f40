// The NTFS folder tree: records linked under their parents, ORPHAN_ENTRY for the records whose
// parent cannot be trusted, and what the result tree, the list and the save walk ask of a node.
#include <cstdio>

#include "fs/ntfs/ntfs.h"

namespace mudlark {

using namespace ntfsfmt;

namespace {
const char kOrphanName[] = "ORPHAN_ENTRY";
}

std::string_view ntfs::nameOf(std::int64_t index) const {
    if (index < 0 || std::size_t(index) >= entries.size()) return {};
    const MftEntry& e = entries[std::size_t(index)];
    if (!e.has(MftEntry::kNamed)) return {};
    return std::string_view(nameStore).substr(e.nameOffset, e.nameLength);
}

void ntfs::setName(MftEntry& e, std::string_view utf8) {
    if (nameStore.size() > UINT32_MAX || utf8.size() > UINT16_MAX) return;
    e.nameOffset = std::uint32_t(nameStore.size());
    e.nameLength = std::uint16_t(utf8.size());
    nameStore.append(utf8);
    e.state |= MftEntry::kNamed;
}

std::int64_t ntfs::appendFolder(std::string_view name) {
    MftEntry e;
    e.kind = 'D';
    e.recordFlags = kRecordInUse;
    e.state = MftEntry::kFile;
    setName(e, name);
    entries.push_back(e);
    return std::int64_t(entries.size()) - 1;
}

void ntfs::buildTree(ScanObserver& observer, ScanControl& /*control*/) {
    const std::size_t n = entries.size();
    // The first piece of a file's data may sit in an extension record: its size comes from there.
    for (const auto& [base, size] : extensionSizes) {
        if (base >= n) continue;
        MftEntry& b = entries[std::size_t(base)];
        if (b.has(MftEntry::kFile) && !b.has(MftEntry::kHasData)) {
            b.dataSize = size;
            b.state |= MftEntry::kHasData;
        }
    }
    for (const ExtensionName& x : extensionNames) {
        if (x.base >= n) continue;
        MftEntry& b = entries[std::size_t(x.base)];
        if (!b.has(MftEntry::kFile) || (x.baseSequence != 0 && x.baseSequence != b.sequence))
            continue;
        std::vector<std::uint8_t> utf16le;
        for (char16_t c : x.name) {
            utf16le.push_back(std::uint8_t(c & 0xFF));
            utf16le.push_back(std::uint8_t(c >> 8));
        }
        FileName fn = x.fn;
        fn.name = utf16le.data();
        bool parentTaken = b.parentIndex >= 0;
        takeFileName(b, fn, parentTaken);
    }
    entries.reserve(n + 2);  // ORPHAN_ENTRY and perhaps a stand-in root: no move afterwards
    orphanIndex = appendFolder(kOrphanName);

    // The root folder is record 5 when it is named "."; else the first entry named ".".
    rootIndex = kNoNode;
    if (n > 5 && entries[5].kind == 'D' && nameOf(5) == ".") rootIndex = 5;
    for (std::size_t i = 0; rootIndex == kNoNode && i < n; ++i)
        if (entries[i].kind == 'D' && nameOf(std::int64_t(i)) == ".") rootIndex = std::int64_t(i);
    if (rootIndex == kNoNode) rootIndex = appendFolder(".");  // everything goes to the orphans
    MftEntry& orphan = entries[std::size_t(orphanIndex)];
    orphan.parentIndex = rootIndex;

    // Which parents can be trusted: in the table, a folder, not the entry itself, and the same
    // folder the entry was created in (the sequence number of the parent's slot matches, or
    // is one more when the parent was deleted since: freeing a record counts it up).
    observer.setRange(0, std::int64_t(n));
    for (std::size_t i = 0; i < n; ++i) {
        MftEntry& e = entries[i];
        if (!e.has(MftEntry::kNamed) || std::int64_t(i) == rootIndex) continue;
        const std::int64_t p = e.parentIndex;
        bool ok = p >= 0 && std::size_t(p) < n && p != std::int64_t(i);
        if (ok) {
            const MftEntry& pe = entries[std::size_t(p)];
            const bool parentLive = pe.recordFlags & kRecordInUse;
            ok = pe.has(MftEntry::kNamed) && pe.kind == 'D' &&
                 (e.parentSequence == 0 || pe.sequence == e.parentSequence ||
                  (!parentLive && pe.sequence == std::uint16_t(e.parentSequence + 1)));
        }
        if (!ok) e.state |= MftEntry::kOrphan;
    }

    // A parent chain that loops never reaches the root: the entry where it closes becomes an
    // orphan. Each entry is walked once (state 1 while on the current path, 2 when settled).
    std::vector<std::uint8_t> mark(n, 0);
    std::vector<std::size_t> path;
    for (std::size_t i = 0; i < n; ++i) {
        if (mark[i] || !entries[i].has(MftEntry::kNamed)) continue;
        path.clear();
        std::size_t c = i;
        while (true) {
            MftEntry& ce = entries[c];
            if (std::int64_t(c) == rootIndex || ce.has(MftEntry::kOrphan) || mark[c] == 2) break;
            if (mark[c] == 1) {
                ce.state |= MftEntry::kOrphan;
                break;
            }
            mark[c] = 1;
            path.push_back(c);
            c = std::size_t(ce.parentIndex);
        }
        for (std::size_t k : path) mark[k] = 2;
    }

    // Children in ascending record order, ORPHAN_ENTRY last under the root: built by putting
    // entries in front, from the last record to the first.
    MftEntry& root = entries[std::size_t(rootIndex)];
    root.firstChild = orphanIndex;
    orphan.nextSibling = -1;
    for (std::size_t k = n; k-- > 0;) {
        MftEntry& e = entries[k];
        if (!e.has(MftEntry::kNamed) || std::int64_t(k) == rootIndex || e.has(MftEntry::kOrphan))
            continue;
        MftEntry& p = entries[std::size_t(e.parentIndex)];
        e.nextSibling = p.firstChild;
        p.firstChild = std::int64_t(k);
    }
    relinkOrphans();
    observer.setPosition(std::int64_t(n));
}

void ntfs::relinkOrphans() {
    // Orphans are put in front of ORPHAN_ENTRY's chain: the latest record comes first.
    MftEntry& orphan = entries[std::size_t(orphanIndex)];
    for (std::size_t i = 0; i < std::size_t(orphanIndex); ++i) {
        MftEntry& e = entries[i];
        if (!e.has(MftEntry::kOrphan) || std::int64_t(i) == rootIndex) continue;
        e.nextSibling = orphan.firstChild;
        orphan.firstChild = std::int64_t(i);
    }
}

void ntfs::children(NodeId node, std::vector<NodeId>& out) const {
    out.clear();
    if (node < 0 || std::size_t(node) >= entries.size()) return;
    std::int64_t c = entries[std::size_t(node)].firstChild;
    // Chains are built here and end; the bound only guards against a broken invariant.
    for (std::size_t steps = 0; c >= 0 && std::size_t(c) < entries.size() && steps < entries.size();
         ++steps) {
        out.push_back(c);
        c = entries[std::size_t(c)].nextSibling;
    }
}

NodeInfo ntfs::info(NodeId node) const {
    NodeInfo i;
    if (node < 0 || std::size_t(node) >= entries.size()) return i;
    const MftEntry& e = entries[std::size_t(node)];
    i.name = std::string(nameOf(node));
    i.kind = e.kind == 'D' ? NodeKind::Folder : NodeKind::File;
    i.deleted = !(e.recordFlags & kRecordInUse);
    i.size = e.kind == 'D' ? 0 : e.dataSize;
    return i;
}

FileTimes ntfs::fileTimes(NodeId node) const {
    FileTimes t;
    if (node < 0 || std::size_t(node) >= entries.size()) return t;
    const MftEntry& e = entries[std::size_t(node)];
    t.created = fromFileTime(e.created);
    t.modified = fromFileTime(e.modified);
    t.accessed = fromFileTime(e.accessed);
    return t;
}

EntryTexts ntfs::formatEntryTimes(NodeId node) const {
    EntryTexts out;
    FileTimes t = fileTimes(node);
    auto text = [](const std::optional<Timestamp>& ts) {
        return ts ? formatDateText(toLocalTm(ts->sec)) : std::string();
    };
    out.created = text(t.created);
    out.accessed = text(t.accessed);
    out.modified = text(t.modified);
    if (node >= 0 && std::size_t(node) < entries.size())
        out.attributes = attributeLetters(entries[std::size_t(node)].fileAttributes);
    return out;
}

std::string ntfs::attributeText(NodeId node) const {
    if (node < 0 || std::size_t(node) >= entries.size()) return {};
    return attributeLetters(entries[std::size_t(node)].fileAttributes);
}

bool ntfs::writeOnSave(NodeId node) const {
    return nameOf(node) != "$BadClus";
}

bool ntfs::descendOnSave(NodeId node) const {
    return nameOf(node) != ".";
}

void ntfs::renameNode(NodeId node, const std::string& name) {
    if (node < 0 || std::size_t(node) >= entries.size()) return;
    setName(entries[std::size_t(node)], name);
}

}  // namespace mudlark
