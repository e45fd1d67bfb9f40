#include "results/check_tree_state.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

using mudlark::CheckTreeState;
using Id = CheckTreeState::Id;

namespace {

// R
// +-- F: a b c
// +-- G: d
struct Tree {
    CheckTreeState s;
    std::map<std::string, Id> ids;
    std::vector<std::string> order{"R", "F", "a", "b", "c", "G", "d"};

    explicit Tree(bool smart = true) {
        s.smartCheck = smart;
        ids["R"] = s.insertItem(CheckTreeState::kNone);
        ids["F"] = s.insertItem(ids["R"]);
        for (const char* n : {"a", "b", "c"}) ids[n] = s.insertItem(ids["F"]);
        ids["G"] = s.insertItem(ids["R"]);
        ids["d"] = s.insertItem(ids["G"]);
    }
    // "+F" checks F, "-a" unchecks a, "~F" is the user's click on F's box, "x a" deletes a,
    // "n F" inserts a new unchecked item "n" below F.
    void apply(const std::string& ops) {
        std::istringstream in(ops);
        std::string op;
        while (in >> op) {
            char c = op[0];
            std::string name = op.substr(1);
            if (c == '+') s.setCheck(ids.at(name), true);
            if (c == '-') s.setCheck(ids.at(name), false);
            if (c == '~') s.toggleByUser(ids.at(name));
            if (c == 'x') {
                s.deleteItem(ids.at(name));
                ids.erase(name);
            }
            if (c == 'n') {
                ids["n"] = s.insertItem(ids.at(name));
                order.push_back("n");
            }
        }
    }
    // State images in tree order, for the items still present.
    std::string images() const {
        std::string out;
        for (const auto& n : order) {
            auto it = ids.find(n);
            if (it == ids.end() || !s.valid(it->second)) continue;
            if (!out.empty()) out += ' ';
            out += n + std::to_string(s.stateImage(it->second));
        }
        return out;
    }
};

struct Case {
    const char* name;
    const char* ops;
    const char* images;
    int checkedCount;
};

TEST(CheckTreeState, SmartCheckTable) {
    const Case cases[] = {
        {"fresh tree is unchecked", "", "R1 F1 a1 b1 c1 G1 d1", 0},
        {"checking a folder checks it and its files", "+F", "R3 F2 a2 b2 c2 G1 d1", 4},
        {"unchecking one file makes the folder partly checked", "+F -a", "R3 F3 a1 b2 c2 G1 d1", 2},
        {"unchecking all files clears the folder", "+F -a -b -c", "R1 F1 a1 b1 c1 G1 d1", 0},
        {"checking every file checks the folders above", "+a +b +c +d", "R2 F2 a2 b2 c2 G2 d2", 7},
        {"click on a partly checked folder checks all below it", "+a ~F", "R3 F2 a2 b2 c2 G1 d1",
         4},
        {"click on a checked folder clears it", "+F ~F", "R1 F1 a1 b1 c1 G1 d1", 0},
        {"checking the root checks everything", "+R", "R2 F2 a2 b2 c2 G2 d2", 7},
        {"new item below a checked folder makes it and its parent partly checked", "+R nF",
         "R3 F3 a2 b2 c2 G2 d2 n1", 5},
        {"deleting a checked file keeps the folder checked", "+F xa", "R3 F2 b2 c2 G1 d1", 3},
        {"deleting the one unchecked file completes the folder", "+F -a xa", "R3 F2 b2 c2 G1 d1",
         3},
        {"deleting a whole checked folder leaves the rest", "+R xF", "R2 G2 d2", 3},
        {"unchecking a file below a checked root", "+R -d", "R3 F2 a2 b2 c2 G1 d1", 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Tree t;
        t.apply(c.ops);
        EXPECT_EQ(t.images(), c.images);
        EXPECT_EQ(t.s.checkedCount(), c.checkedCount);
    }
}

TEST(CheckTreeState, GetCheckOfAPartlyCheckedFolderIsFalse) {
    Tree t;
    t.apply("+F -a");
    EXPECT_FALSE(t.s.getCheck(t.ids["F"]));
    EXPECT_FALSE(t.s.checkedFlag(t.ids["F"]));
    EXPECT_TRUE(t.s.getCheck(t.ids["b"]));
    t.apply("+a");
    EXPECT_TRUE(t.s.getCheck(t.ids["F"]));
}

TEST(CheckTreeState, CountsStayConsistentWithTheMarksBelow) {
    Tree t;
    t.apply("+R -a nF +n -d xb ~G +c");
    // Every folder's count equals the number of items below it whose own flag is set.
    for (const auto& [name, id] : t.ids) {
        int below = 0, checked = 0;
        std::vector<Id> stack;
        for (Id k = t.s.firstChild(id); k != CheckTreeState::kNone; k = t.s.nextSibling(k))
            stack.push_back(k);
        while (!stack.empty()) {
            Id k = stack.back();
            stack.pop_back();
            ++below;
            if (t.s.checkedFlag(k)) ++checked;
            for (Id j = t.s.firstChild(k); j != CheckTreeState::kNone; j = t.s.nextSibling(j))
                stack.push_back(j);
        }
        SCOPED_TRACE(name);
        EXPECT_EQ(t.s.descendants(id), below);
        EXPECT_EQ(t.s.checkedDescendants(id), checked);
    }
}

TEST(CheckTreeState, WithoutSmartCheckMarksDoNotSpread) {
    Tree t(false);
    t.apply("+F +a");
    EXPECT_EQ(t.images(), "R1 F2 a2 b1 c1 G1 d1");
    EXPECT_EQ(t.s.checkedCount(), 2);
}

TEST(CheckTreeState, RefusedChanges) {
    Tree t;
    t.s.readOnly = true;
    EXPECT_FALSE(t.s.toggleByUser(t.ids["a"]));
    EXPECT_FALSE(t.s.checkedFlag(t.ids["a"]));
    EXPECT_TRUE(t.s.setCheck(t.ids["a"], true));  // the program may still set marks
    t.s.readOnly = false;

    t.s.setEnabled(t.ids["b"], false);
    EXPECT_FALSE(t.s.setCheck(t.ids["b"], true));
    EXPECT_EQ(t.s.stateImage(t.ids["b"]), CheckTreeState::kUnchecked + 4);

    EXPECT_FALSE(t.s.setCheck(CheckTreeState::kNone, true));
    EXPECT_FALSE(t.s.setCheck(12345, true));
    EXPECT_FALSE(t.s.getCheck(12345));
    EXPECT_EQ(t.s.insertItem(12345), CheckTreeState::kNone);

    t.s.checkBoxes = false;
    EXPECT_FALSE(t.s.setCheck(t.ids["c"], true));
    EXPECT_FALSE(t.s.getCheck(t.ids["a"]));
    EXPECT_EQ(t.s.checkedCount(), 0);
}

TEST(CheckTreeState, DeletedNumbersAreReusedAndSiblingsRelinked) {
    Tree t;
    Id b = t.ids["b"];
    t.apply("xb");
    EXPECT_FALSE(t.s.valid(b));
    EXPECT_EQ(t.s.nextSibling(t.ids["a"]), t.ids["c"]);
    Id again = t.s.insertItem(t.ids["G"]);
    EXPECT_EQ(again, b);
    EXPECT_EQ(t.s.nextSibling(t.ids["d"]), again);
    EXPECT_EQ(t.s.size(), 7u);
    t.s.deleteAllItems();
    EXPECT_EQ(t.s.size(), 0u);
    EXPECT_EQ(t.s.firstTopLevel(), CheckTreeState::kNone);
}

TEST(CheckTreeState, DeepChainsNeedNoRecursion) {
    CheckTreeState s;
    s.smartCheck = true;
    Id top = s.insertItem(CheckTreeState::kNone);
    Id cur = top;
    for (int i = 0; i < 5000; ++i) cur = s.insertItem(cur);
    s.setCheck(top, true);
    EXPECT_EQ(s.checkedCount(), 5001);
    // Every folder of the chain holds the one leaf, so none stays fully checked.
    s.setCheck(cur, false);
    EXPECT_EQ(s.stateImage(top), CheckTreeState::kUnchecked);
    EXPECT_EQ(s.checkedCount(), 0);
    s.deleteItem(top);
    EXPECT_EQ(s.size(), 0u);
}

}  // namespace
