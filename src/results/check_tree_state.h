// The check marks of a result tree, without any widget: three states per item (unchecked,
// checked, partly checked), and with `smartCheck` the propagation between a folder and
// everything below it. The wizard's CXHtmlTree shows these states; the scan and raw pages
// ask it which items are checked.
//
// Items are numbered; a number stays valid until its item is deleted (numbers of deleted
// items are reused by later inserts).
#pragma once

#include <cstdint>
#include <vector>

namespace mudlark {

class CheckTreeState {
  public:
    using Id = std::int32_t;
    static constexpr Id kNone = -1;

    // State image numbers: 1 unchecked, 2 checked, 3 partly checked; +4 for a disabled item.
    static constexpr int kUnchecked = 1;
    static constexpr int kChecked = 2;
    static constexpr int kPartly = 3;
    static constexpr int kDisabledOffset = 4;

    bool checkBoxes = true;  // check operations work only with check boxes shown
    bool smartCheck = false;
    bool readOnly = false;  // the user cannot change marks (toggleByUser); setCheck still works

    // Appends a new, unchecked, enabled item as the last child of `parent` (kNone: top level).
    // Returns kNone when `parent` is not an item.
    Id insertItem(Id parent);
    // Deletes the item and everything below it, children first.
    void deleteItem(Id item);
    void deleteAllItems();

    // Sets the item's own mark; with smartCheck the mark spreads to everything below it and
    // the folders above are re-evaluated. Returns false when the change was refused (no item,
    // check boxes off, disabled item); true otherwise, also when nothing changed.
    bool setCheck(Id item, bool value);
    // A click on the item's box or Space: toggles the item's own flag (so a partly checked
    // folder becomes checked with everything below it). Refused while readOnly.
    bool toggleByUser(Id item);
    bool getCheck(Id item) const;
    int stateImage(Id item) const;
    // Number of items of the whole tree for which getCheck is true.
    int checkedCount() const;

    void setEnabled(Id item, bool enabled);
    bool enabled(Id item) const;

    bool valid(Id item) const;
    Id parent(Id item) const;
    Id firstChild(Id item) const;
    Id nextSibling(Id item) const;
    Id firstTopLevel() const { return firstTop_; }
    int descendants(Id item) const;
    int checkedDescendants(Id item) const;
    bool checkedFlag(Id item) const;
    std::size_t size() const { return live_; }

    // Items whose state image may have changed since the last clearChanged (for the display).
    const std::vector<Id>& changed() const { return changed_; }
    void clearChanged() { changed_.clear(); }

  private:
    struct Node {
        Id parent = kNone;
        Id firstChild = kNone;
        Id lastChild = kNone;
        Id prev = kNone;
        Id next = kNone;
        std::int32_t descendants = 0;
        std::int32_t checkedDescendants = 0;
        bool checked = false;
        bool enabled = true;
        bool live = false;
    };

    void reevaluateAncestors(Id from, int delta);
    void unlink(Id item);
    void touch(Id item) { changed_.push_back(item); }

    std::vector<Node> nodes_;
    std::vector<Id> free_;
    std::vector<Id> changed_;
    Id firstTop_ = kNone;
    Id lastTop_ = kNone;
    std::size_t live_ = 0;
};

}  // namespace mudlark
