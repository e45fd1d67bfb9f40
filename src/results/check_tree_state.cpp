/*
 * Keeps the tree as a flat vector of nodes linked by parent, first and last child, and previous
 * and next sibling indices, with deleted slots put on a free list for insertItem to reuse. Each
 * node caches how many items lie below it and how many of those are checked. With smartCheck,
 * insertItem, deleteItem and setCheck keep those counts right up the ancestor chain through
 * reevaluateAncestors, which also re-derives each folder's own flag. Every change pushes the ids
 * it touched onto changed_ for the display, repeats included, until clearChanged empties it.
 */
#include "results/check_tree_state.h"

namespace mudlark {

bool CheckTreeState::valid(Id item) const {
    // A slot on the free list is not live, so an id stays invalid from its deletion until
    // insertItem hands the slot out again.
    return item >= 0 && std::size_t(item) < nodes_.size() && nodes_[std::size_t(item)].live;
}

CheckTreeState::Id CheckTreeState::parent(Id item) const {
    return valid(item) ? nodes_[std::size_t(item)].parent : kNone;
}
CheckTreeState::Id CheckTreeState::firstChild(Id item) const {
    return valid(item) ? nodes_[std::size_t(item)].firstChild : kNone;
}
CheckTreeState::Id CheckTreeState::nextSibling(Id item) const {
    return valid(item) ? nodes_[std::size_t(item)].next : kNone;
}
int CheckTreeState::descendants(Id item) const {
    return valid(item) ? nodes_[std::size_t(item)].descendants : 0;
}
int CheckTreeState::checkedDescendants(Id item) const {
    return valid(item) ? nodes_[std::size_t(item)].checkedDescendants : 0;
}
bool CheckTreeState::checkedFlag(Id item) const {
    return valid(item) && nodes_[std::size_t(item)].checked;
}
bool CheckTreeState::enabled(Id item) const {
    return valid(item) && nodes_[std::size_t(item)].enabled;
}

void CheckTreeState::setEnabled(Id item, bool on) {
    if (!valid(item)) return;
    nodes_[std::size_t(item)].enabled = on;
    touch(item);
}

CheckTreeState::Id CheckTreeState::insertItem(Id parentItem) {
    if (parentItem != kNone && !valid(parentItem)) return kNone;
    Id id;
    if (!free_.empty()) {
        id = free_.back();
        free_.pop_back();
        // A reused slot is reset to a default Node so that links, counts and flags of the deleted
        // item do not carry over.
        nodes_[std::size_t(id)] = Node{};
    } else {
        id = Id(nodes_.size());
        nodes_.emplace_back();
    }
    Node& n = nodes_[std::size_t(id)];
    n.live = true;
    n.parent = parentItem;
    // References to either the parent's child links or the top-level links, so one piece of code
    // appends in both cases.
    Id& first = parentItem == kNone ? firstTop_ : nodes_[std::size_t(parentItem)].firstChild;
    Id& last = parentItem == kNone ? lastTop_ : nodes_[std::size_t(parentItem)].lastChild;
    n.prev = last;
    if (last != kNone) nodes_[std::size_t(last)].next = id;
    last = id;
    if (first == kNone) first = id;
    ++live_;
    touch(id);
    if (smartCheck) {
        // The new item is unchecked: every folder above gains one descendant and is
        // re-evaluated, so a checked folder becomes partly checked.
        for (Id a = parentItem; a != kNone; a = nodes_[std::size_t(a)].parent)
            ++nodes_[std::size_t(a)].descendants;
        // Example: a checked folder at 2 of 2 gains a child and becomes 2 of 3, so its flag turns
        // false and a delta of -1 goes on to its own parent.
        reevaluateAncestors(parentItem, 0);
    } else {
        for (Id a = parentItem; a != kNone; a = nodes_[std::size_t(a)].parent)
            ++nodes_[std::size_t(a)].descendants;
    }
    return id;
}

// Walks from `from` to the top: adds `delta` to the checked counts, re-derives each
// folder's own flag from its counts and carries a flag change into the next delta.
void CheckTreeState::reevaluateAncestors(Id from, int delta) {
    for (Id a = from; a != kNone; a = nodes_[std::size_t(a)].parent) {
        Node& n = nodes_[std::size_t(a)];
        n.checkedDescendants += delta;
        // The count is clamped so that it never drops below zero.
        if (n.checkedDescendants < 0) n.checkedDescendants = 0;
        bool was = n.checked;
        // A folder that lost its last child keeps its own flag: it is a leaf again.
        if (n.descendants > 0) n.checked = n.checkedDescendants == n.descendants;
        // A flag flip changes the parent's count by one more. Example: a leaf is checked under a
        // folder whose other child is checked; the folder goes to 2 of 2 and turns checked, so the
        // grandparent receives delta 2.
        if (n.checked != was) delta += n.checked ? 1 : -1;
        touch(a);
    }
}

// Detaches the item from its sibling list and fixes the parent's first and last child (or the
// top-level ends); the item's own links and all counts stay as they are.
void CheckTreeState::unlink(Id item) {
    Node& n = nodes_[std::size_t(item)];
    Id& first = n.parent == kNone ? firstTop_ : nodes_[std::size_t(n.parent)].firstChild;
    Id& last = n.parent == kNone ? lastTop_ : nodes_[std::size_t(n.parent)].lastChild;
    if (n.prev != kNone)
        nodes_[std::size_t(n.prev)].next = n.next;
    else
        first = n.next;
    if (n.next != kNone)
        nodes_[std::size_t(n.next)].prev = n.prev;
    else
        last = n.prev;
}

void CheckTreeState::deleteItem(Id item) {
    if (!valid(item)) return;
    // Post-order walk without recursion: delete leaves first, climbing back to `item`.
    Id cur = item;
    while (true) {
        while (nodes_[std::size_t(cur)].firstChild != kNone)
            cur = nodes_[std::size_t(cur)].firstChild;
        // `cur` is a leaf now.
        Node leaf = nodes_[std::size_t(cur)];
        for (Id a = leaf.parent; a != kNone; a = nodes_[std::size_t(a)].parent) {
            Node& an = nodes_[std::size_t(a)];
            if (an.descendants > 0) --an.descendants;
        }
        unlink(cur);
        nodes_[std::size_t(cur)].live = false;
        free_.push_back(cur);
        --live_;
        // A checked leaf takes one off the checked counts; an unchecked one passes 0, yet the
        // folders are still re-evaluated because their descendant counts dropped. Example: a
        // folder at 1 of 2 loses its unchecked child, becomes 1 of 1 and turns checked.
        if (smartCheck) reevaluateAncestors(leaf.parent, leaf.checked ? -1 : 0);
        if (cur == item) break;
        // Climbs to the parent, which either has more children to descend into or has become a
        // leaf; the walk never leaves the subtree of `item`.
        cur = leaf.parent;
    }
}

// Every id becomes invalid and numbering starts again from 0.
void CheckTreeState::deleteAllItems() {
    nodes_.clear();
    free_.clear();
    changed_.clear();
    firstTop_ = lastTop_ = kNone;
    live_ = 0;
}

bool CheckTreeState::getCheck(Id item) const {
    if (!checkBoxes || !valid(item)) return false;
    const Node& n = nodes_[std::size_t(item)];
    // With smartCheck a folder's answer comes from its counts, not its own flag; the first test
    // keeps a folder with no checked items from counting as checked.
    if (smartCheck && n.descendants > 0)
        return n.checkedDescendants > 0 && n.checkedDescendants == n.descendants;
    return n.checked;
}

int CheckTreeState::stateImage(Id item) const {
    if (!valid(item)) return 0;
    const Node& n = nodes_[std::size_t(item)];
    int image;
    if (smartCheck && n.descendants > 0) {
        if (n.checkedDescendants == 0)
            image = kUnchecked;
        else if (n.checkedDescendants == n.descendants)
            image = kChecked;
        else
            image = kPartly;
    } else {
        image = n.checked ? kChecked : kUnchecked;
    }
    // Example: a disabled, partly checked folder gives 3 + 4 = 7; an invalid id gives 0.
    return n.enabled ? image : image + kDisabledOffset;
}

bool CheckTreeState::setCheck(Id item, bool value) {
    if (!checkBoxes || !valid(item) || !nodes_[std::size_t(item)].enabled) return false;
    Node& n = nodes_[std::size_t(item)];
    bool old = n.checked;
    n.checked = value;
    touch(item);
    if (!smartCheck || value == old) return true;

    // The number of checked items the subtree gains or loses, item included. Example: checking an
    // item with 3 items below, 1 of them checked, gives 3 - 1 + 1 = 3.
    int delta = value ? n.descendants - n.checkedDescendants + 1 : -(n.checkedDescendants + 1);
    // The item and everything below it, depth first (disabled items keep their mark, the
    // items below them are still visited).
    Id cur = item;
    while (cur != kNone) {
        Node& c = nodes_[std::size_t(cur)];
        // Disabled items keep their flag and their checked count.
        if (c.enabled) {
            c.checked = value;
            c.checkedDescendants = value ? c.descendants : 0;
        }
        touch(cur);
        if (c.firstChild != kNone) {
            cur = c.firstChild;
            continue;
        }
        // Next in pre-order, without leaving the subtree of `item`.
        while (cur != item && nodes_[std::size_t(cur)].next == kNone)
            cur = nodes_[std::size_t(cur)].parent;
        cur = cur == item ? kNone : nodes_[std::size_t(cur)].next;
    }
    // The item's own counts were already set during the walk, so only the folders above it get the
    // delta.
    reevaluateAncestors(nodes_[std::size_t(item)].parent, delta);
    return true;
}

bool CheckTreeState::toggleByUser(Id item) {
    if (readOnly || !valid(item)) return false;
    return setCheck(item, !nodes_[std::size_t(item)].checked);
}

int CheckTreeState::checkedCount() const {
    if (!checkBoxes) return 0;
    int count = 0;
    for (std::size_t i = 0; i < nodes_.size(); ++i)
        if (nodes_[i].live && getCheck(Id(i))) ++count;
    return count;
}

}  // namespace mudlark
