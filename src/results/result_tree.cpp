/*
 * Keeps a lazily expanded tree of reader nodes in one flat vector, where each ItemId is an index
 * and items link to each other through parent and child ids. build creates the root item and its
 * first level. openFolder swaps a folder's placeholder child for its real children when first
 * asked. listRows and find open folders along their way, so calling them can grow the tree.
 */
#include "results/result_tree.h"

#include "fs/common/text.h"

namespace mudlark {

std::string iconKeyFor(const NodeInfo& info) {
    if (info.isFolder()) return kFolderIconKey;
    auto dot = info.name.rfind('.');
    // Names with no dot, a leading dot or a trailing dot get no key: ".bashrc" and "a." both give
    // "", while "Photo.JPG" gives "jpg".
    if (dot == std::string::npos || dot == 0 || dot + 1 == info.name.size()) return {};
    return toLowerAscii(std::string_view(info.name).substr(dot + 1));
}

ListRow makeListRow(const FsReader& reader, NodeId node, std::string name) {
    ListRow r;
    r.node = node;
    NodeInfo info = reader.info(node);
    r.name = std::move(name);
    EntryTexts t = reader.formatEntryTimes(node);
    r.created = std::move(t.created);
    r.accessed = std::move(t.accessed);
    r.modified = std::move(t.modified);
    r.attributes = std::move(t.attributes);
    r.size = reader.formatEntrySize(node);
    r.iconKey = iconKeyFor(info);
    r.deleted = info.deleted;
    return r;
}

ItemId ResultTree::addItem(ItemId parent, NodeId node, const NodeInfo* info) {
    TreeItem it;
    it.node = node;
    it.parent = parent;
    if (info) {
        it.text = info->name;
        it.folder = info->isFolder();
        it.deleted = info->deleted;
        it.iconKey = iconKeyFor(*info);
    }
    // The id is the index the item takes once pushed, so ids only grow and match positions in
    // items_.
    ItemId id = ItemId(items_.size());
    if (parent != kNoItem) {
        // The row is read before the push, so a parent's first child gets row 0, its second row 1.
        it.row = int(items_[std::size_t(parent)].children.size());
        items_[std::size_t(parent)].children.push_back(id);
    }
    items_.push_back(std::move(it));
    return id;
}

void ResultTree::addPlaceholder(ItemId parent) {
    ItemId id = addItem(parent, kNoNode, nullptr);
    TreeItem& p = items_[std::size_t(id)];
    p.text = kPlaceholderText;
    p.iconKey = kPlaceholderIconKey;
    p.placeholder = true;
}

void ResultTree::build() {
    items_.clear();
    NodeId rootNode = reader_.rootNode();
    ItemId root = addItem(kNoItem, rootNode, nullptr);
    // The root item gets no NodeInfo, so its label, folder flag and icon are set here; it is index
    // 0 because items_ was just cleared.
    items_[0].text = reader_.options().rootName;
    items_[0].folder = true;
    items_[0].iconKey = kFolderIconKey;
    // With no root node the tree holds only the labelled root item.
    if (rootNode == kNoNode) return;
    openFolder(root);
}

bool ResultTree::needsOpening(ItemId id) const {
    const TreeItem& it = item(id);
    return !it.children.empty() && items_[std::size_t(it.children.front())].placeholder;
}

bool ResultTree::openFolder(ItemId id) {
    if (id < 0 || std::size_t(id) >= items_.size()) return false;
    {
        TreeItem& it = items_[std::size_t(id)];
        // Files and placeholders, whose node is kNoNode, are never opened.
        if (!it.folder || it.node == kNoNode) return false;
        if (needsOpening(id)) {
            // The placeholder's slot stays unused; ids are never reused.
            items_[std::size_t(it.children.front())].parent = kNoItem;
            it.children.clear();
        } else if (!it.children.empty()) {
            return false;  // opened before
        } else if (id != root()) {
            return false;  // a folder without children
        }
    }
    scratch_.clear();
    reader_.children(items_[std::size_t(id)].node, scratch_);
    if (scratch_.empty()) return false;
    // Each child may add one placeholder, so this reserves at most two items per child.
    items_.reserve(items_.size() + scratch_.size() * 2);
    items_[std::size_t(id)].children.reserve(scratch_.size());
    const std::vector<NodeId> kids = scratch_;  // hasChildren below may reuse reader state
    for (NodeId k : kids) {
        NodeInfo info = reader_.info(k);
        ItemId child = addItem(id, k, &info);
        // A folder gets a placeholder only when the reader reports children, so an empty folder
        // never looks expandable.
        if (info.isFolder() && reader_.hasChildren(k)) addPlaceholder(child);
    }
    return true;
}

ListRow ResultTree::listRow(ItemId id) const {
    const TreeItem& it = item(id);
    ListRow r = makeListRow(reader_, it.node, it.text);
    r.item = id;
    return r;
}

std::vector<ListRow> ResultTree::listRows(ItemId id) {
    std::vector<ListRow> rows;
    // Out-of-range ids and placeholders give no rows.
    if (id < 0 || std::size_t(id) >= items_.size() || item(id).node == kNoNode) return rows;
    if (!item(id).folder) {
        rows.push_back(listRow(id));
        return rows;
    }
    openFolder(id);
    // Only file children are listed; subfolders and the placeholder are left out.
    for (ItemId c : item(id).children)
        if (!items_[std::size_t(c)].folder && !items_[std::size_t(c)].placeholder)
            rows.push_back(listRow(c));
    return rows;
}

std::string ResultTree::path(ItemId id) const {
    std::vector<const std::string*> parts;
    // Climbs the parent links and stops below the root, whose label is not part of the path:
    // root→A→c.txt collects [c.txt, A], which becomes "/A/c.txt".
    for (ItemId i = id; i != kNoItem && i != root(); i = item(i).parent)
        parts.push_back(&item(i).text);
    if (parts.empty()) return "/";
    std::string p;
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) p += "/" + **it;
    return p;
}

std::vector<ItemId> ResultTree::find(std::string_view path) {
    std::vector<ItemId> level{root()};
    if (root() == kNoItem) return {};
    std::size_t pos = 0;
    while (pos < path.size()) {
        while (pos < path.size() && path[pos] == '/') ++pos;
        if (pos >= path.size()) break;
        std::size_t end = path.find('/', pos);
        if (end == std::string_view::npos) end = path.size();
        std::string_view part = path.substr(pos, end - pos);
        pos = end;
        std::vector<ItemId> next;
        for (ItemId f : level) {
            // openFolder does nothing for files, so a file matched in the middle of a path adds no
            // children.
            openFolder(f);
            for (ItemId c : item(f).children)
                if (!item(c).placeholder && item(c).text == part) next.push_back(c);
        }
        level = std::move(next);
        // Once a part matches nothing, the result is empty.
        if (level.empty()) break;
    }
    return level;
}

}  // namespace mudlark
