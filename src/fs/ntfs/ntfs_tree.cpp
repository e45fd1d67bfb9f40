// The NTFS folder tree: records linked under their parents, ORPHAN_ENTRY for the records whose
// parent cannot be trusted, and what the result tree, the list and the save walk ask of a node.
#include <cstdio>

#include "fs/ntfs/ntfs.h"

namespace mudlark {

using namespace ntfsfmt;

namespace {
const char kOrphanName[] = "ORPHAN_ENTRY";
}

std::string_view ntfs::nameOfEntry(const MftEntry& e) const {
    if (!e.has(MftEntry::kNamed)) return {};
    return nameStore.get(e.nameOffset, e.nameLength);
}

std::string_view ntfs::nameOf(std::int64_t index) const {
    const MftEntry* e = entryAt(index);
    return e ? nameOfEntry(*e) : std::string_view();
}

void ntfs::setName(MftEntry& e, std::string_view utf8) {
    std::uint32_t offset = 0;
    if (utf8.size() > UINT16_MAX || !nameStore.add(utf8, offset)) return;
    e.nameOffset = offset;
    e.nameLength = std::uint16_t(utf8.size());
    e.state |= MftEntry::kNamed;
}

std::int64_t ntfs::appendFolder(std::string_view name) {
    MftEntry e;
    e.state = MftEntry::kFile | MftEntry::kInUse | MftEntry::kFolder;
    setName(e, name);
    nodeEntry.push_back(std::uint32_t(entries.size()));
    entries.push_back(e);
    return std::int64_t(nodeEntry.size()) - 1;
}

void ntfs::buildTree(ScanObserver& observer, ScanControl& /*control*/) {
    const std::size_t n = nodeCount();
    // The first piece of a file's data may sit in an extension record: its size comes from there.
    for (const auto& [base, size] : extensionSizes) {
        MftEntry* b = base < n ? entryAt(std::int64_t(base)) : nullptr;
        if (b && b->has(MftEntry::kFile) && !b->has(MftEntry::kHasData)) {
            b->dataSize = size;
            b->state |= MftEntry::kHasData;
        }
    }
    std::vector<std::uint8_t> utf16le;
    for (const ExtensionName& x : extensionNames) {
        MftEntry* b = x.base < n ? entryAt(std::int64_t(x.base)) : nullptr;
        if (!b || !b->has(MftEntry::kFile) ||
            (x.baseSequence != 0 && x.baseSequence != b->sequence))
            continue;
        utf16le.clear();
        for (char16_t c : x.name) {
            utf16le.push_back(std::uint8_t(c & 0xFF));
            utf16le.push_back(std::uint8_t(c >> 8));
        }
        FileName fn = x.fn;
        fn.name = utf16le.data();
        bool parentTaken = b->parentIndex != MftEntry::kNone;
        takeFileName(*b, fn, parentTaken);
    }
    orphanIndex = appendFolder(kOrphanName);

    // The root folder is record 5 when it is named "."; else the first entry named ".".
    auto isDot = [&](std::size_t i) {
        const MftEntry* e = entryAt(std::int64_t(i));
        return e && e->folder() && nameOfEntry(*e) == ".";
    };
    rootIndex = kNoNode;
    if (n > 5 && isDot(5)) rootIndex = 5;
    for (std::size_t i = 0; rootIndex == kNoNode && i < n; ++i)
        if (isDot(i)) rootIndex = std::int64_t(i);
    if (rootIndex == kNoNode) rootIndex = appendFolder(".");  // everything goes to the orphans
    MftEntry& orphan = *entryAt(orphanIndex);
    orphan.parentIndex = std::uint32_t(rootIndex);

    // Which parents can be trusted: in the table, a folder, not the entry itself, and the same
    // folder the entry was created in (the sequence number of the parent's slot matches, or
    // is one more when the parent was deleted since: freeing a record counts it up).
    observer.setRange(0, std::int64_t(n));
    for (std::size_t i = 0; i < n; ++i) {
        MftEntry* e = entryAt(std::int64_t(i));
        if (!e || !e->has(MftEntry::kNamed) || std::int64_t(i) == rootIndex) continue;
        const std::uint32_t p = e->parentIndex;
        const MftEntry* pe = p < n && p != i ? entryAt(p) : nullptr;
        bool ok = false;
        if (pe) {
            const bool parentLive = pe->has(MftEntry::kInUse);
            ok = pe->has(MftEntry::kNamed) && pe->folder() &&
                 (e->parentSequence == 0 || pe->sequence == e->parentSequence ||
                  (!parentLive && pe->sequence == std::uint16_t(e->parentSequence + 1)));
        }
        if (!ok) e->state |= MftEntry::kOrphan;
    }

    // A parent chain that loops never reaches the root: the entry where it closes becomes an
    // orphan. Each entry is walked once (state 1 while on the current path, 2 when settled).
    std::vector<std::uint8_t> mark(n, 0);
    std::vector<std::size_t> path;
    for (std::size_t i = 0; i < n; ++i) {
        if (mark[i]) continue;
        const MftEntry* ie = entryAt(std::int64_t(i));
        if (!ie || !ie->has(MftEntry::kNamed)) continue;
        path.clear();
        std::size_t c = i;
        while (true) {
            // Every entry on the path has a trusted parent: a named folder inside the slots.
            MftEntry& ce = *entryAt(std::int64_t(c));
            if (std::int64_t(c) == rootIndex || ce.has(MftEntry::kOrphan) || mark[c] == 2) break;
            if (mark[c] == 1) {
                ce.state |= MftEntry::kOrphan;
                break;
            }
            mark[c] = 1;
            path.push_back(c);
            c = ce.parentIndex;
        }
        for (std::size_t k : path) mark[k] = 2;
    }

    // Children in ascending record order, ORPHAN_ENTRY last under the root: built by putting
    // entries in front, from the last record to the first.
    MftEntry& root = *entryAt(rootIndex);
    root.firstChild = std::uint32_t(orphanIndex);
    orphan.nextSibling = MftEntry::kNone;
    for (std::size_t k = n; k-- > 0;) {
        MftEntry* e = entryAt(std::int64_t(k));
        if (!e || !e->has(MftEntry::kNamed) || std::int64_t(k) == rootIndex ||
            e->has(MftEntry::kOrphan))
            continue;
        MftEntry& p = *entryAt(e->parentIndex);
        e->nextSibling = p.firstChild;
        p.firstChild = std::uint32_t(k);
    }
    relinkOrphans();
    observer.setPosition(std::int64_t(n));
}

void ntfs::relinkOrphans() {
    // Orphans are put in front of ORPHAN_ENTRY's chain: the latest record comes first.
    MftEntry& orphan = *entryAt(orphanIndex);
    for (std::size_t i = 0; i < std::size_t(orphanIndex); ++i) {
        MftEntry* e = entryAt(std::int64_t(i));
        if (!e || !e->has(MftEntry::kOrphan) || std::int64_t(i) == rootIndex) continue;
        e->nextSibling = orphan.firstChild;
        orphan.firstChild = std::uint32_t(i);
    }
}

void ntfs::children(NodeId node, std::vector<NodeId>& out) const {
    out.clear();
    const MftEntry* e = entryAt(node);
    if (!e) return;
    std::uint32_t c = e->firstChild;
    // Chains are built here and end; the bound only guards against a broken invariant.
    for (std::size_t steps = 0; steps < nodeEntry.size(); ++steps) {
        const MftEntry* ce = c != MftEntry::kNone ? entryAt(c) : nullptr;
        if (!ce) break;
        out.push_back(c);
        c = ce->nextSibling;
    }
}

NodeInfo ntfs::info(NodeId node) const {
    NodeInfo i;
    const MftEntry* e = entryAt(node);
    if (!e) return i;
    i.name = std::string(nameOfEntry(*e));
    i.kind = e->folder() ? NodeKind::Folder : NodeKind::File;
    i.deleted = !e->has(MftEntry::kInUse);
    i.size = e->folder() ? 0 : e->dataSize;
    return i;
}

FileTimes ntfs::fileTimes(NodeId node) const {
    FileTimes t;
    const MftEntry* e = entryAt(node);
    if (!e) return t;
    t.created = fromFileTime(e->created);
    t.modified = fromFileTime(e->modified);
    t.accessed = fromFileTime(e->accessed);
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
    if (const MftEntry* e = entryAt(node)) out.attributes = attributeLetters(e->fileAttributes);
    return out;
}

std::string ntfs::attributeText(NodeId node) const {
    const MftEntry* e = entryAt(node);
    return e ? attributeLetters(e->fileAttributes) : std::string();
}

bool ntfs::writeOnSave(NodeId node) const {
    return nameOf(node) != "$BadClus";
}

bool ntfs::descendOnSave(NodeId node) const {
    return nameOf(node) != ".";
}

void ntfs::renameNode(NodeId node, const std::string& name) {
    if (MftEntry* e = entryAt(node)) setName(*e, name);
}

}  // namespace mudlark
