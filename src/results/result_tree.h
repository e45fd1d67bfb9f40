// The result tree of a scan as data: the volume item (labelled with the shared rootName), the
// first level below it as the reader gives it, and deeper levels only when a folder is opened.
// A folder that has children but was not opened yet holds one placeholder child
// ("..DUMY.."), so that a view shows it as expandable. The Qt tree model and the CLI both
// consume it; the check marks live elsewhere.
//
// Only opened folders create items, so a volume with millions of entries shows its tree at
// once. Item ids are stable for the life of the tree (a removed placeholder leaves its slot
// unused).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fs/common/fs_reader.h"

namespace mudlark {

using ItemId = std::int32_t;
inline constexpr ItemId kNoItem = -1;

inline constexpr const char* kPlaceholderText = "..DUMY..";
// Icon keys: a folder, the placeholder, or a file's lower-case extension ("jpg", "" for a
// name without one). The wizard maps them to its icons.
inline constexpr const char* kFolderIconKey = "<folder>";
inline constexpr const char* kPlaceholderIconKey = "<placeholder>";

struct TreeItem {
    NodeId node = kNoNode;  // kNoNode for the placeholder
    ItemId parent = kNoItem;
    int row = 0;  // position among the parent's children
    std::vector<ItemId> children;
    std::string text;
    std::string iconKey;
    bool folder = false;
    bool deleted = false;  // drawn red
    bool placeholder = false;
};

// One row of the six-column file list: "File(s) List", "Creation Time", "Access Time",
// "Modification Time", "Size", "Attribute".
struct ListRow {
    ItemId item = kNoItem;  // kNoItem for search results (they point at nodes, not items)
    NodeId node = kNoNode;
    std::string name;  // the name, or the full path for a search result
    std::string created, accessed, modified, size, attributes;
    std::string iconKey;
    bool deleted = false;
};

// The list texts of one node, from the reader's formatEntryTimes and formatEntrySize.
ListRow makeListRow(const FsReader& reader, NodeId node, std::string name);
// The icon key of a node: kFolderIconKey for a folder, else the extension of its name.
std::string iconKeyFor(const NodeInfo& info);

class ResultTree {
  public:
    explicit ResultTree(const FsReader& reader) : reader_(reader) {}

    // (Re)builds the volume item and the first level, with placeholders under the folders
    // that have children.
    void build();

    ItemId root() const { return items_.empty() ? kNoItem : 0; }
    const TreeItem& item(ItemId id) const { return items_.at(std::size_t(id)); }
    const std::vector<ItemId>& children(ItemId id) const { return item(id).children; }
    std::size_t itemCount() const { return items_.size(); }

    // Not opened yet: its first child is the placeholder.
    bool needsOpening(ItemId id) const;
    // Creates the children of a folder item the first time (removing its placeholder).
    // Returns true when children were created by this call.
    bool openFolder(ItemId id);

    // Label click: a folder lists its files (it is opened first), a file lists itself.
    std::vector<ListRow> listRows(ItemId id);
    ListRow listRow(ItemId id) const;

    // "/A/B/c.txt": the texts below the volume item joined with "/" ("/" for the root).
    std::string path(ItemId id) const;
    // The items at `path` ("/A/B"), opening folders on the way. Several items when names
    // repeat in a folder (a deleted and a live file of one name); empty when none.
    std::vector<ItemId> find(std::string_view path);

  private:
    ItemId addItem(ItemId parent, NodeId node, const NodeInfo* info);
    void addPlaceholder(ItemId parent);
    const FsReader& reader_;
    std::vector<TreeItem> items_;
    std::vector<NodeId> scratch_;
};

}  // namespace mudlark
