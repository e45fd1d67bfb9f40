/*
 * Tests ResultTree's lazy view over a FakeReader, plus TreeWalk's path helpers. build creates the
 * root and its first level; each non-empty folder gets a "..DUMY.." placeholder child until
 * openFolder replaces it with real items. A second openFolder adds nothing. listRows, find and
 * path are then checked against the reader's texts. findPath and walkBelow are exercised on
 * duplicate names and unnamed folders directly against the reader.
 */
#include "results/result_tree.h"

#include <gtest/gtest.h>

#include "fake_reader.h"
#include "results/tree_walk.h"

namespace mudlark {
namespace {

using test::FakeReader;

// Reader tree: Photos holds 2019 (holding a.JPG) and a deleted gone.png; beside Photos sit an
// empty folder Empty and a file readme.
TEST(ResultTree, FirstLevelPlaceholdersAndOpeningOnDemand) {
    FakeReader r;
    NodeId photos = r.folder(0, "Photos");
    NodeId y2019 = r.folder(photos, "2019");
    r.file(y2019, "a.JPG");
    r.add(photos, "gone.png", NodeKind::File, "xx", true);
    r.folder(0, "Empty");
    r.file(0, "readme");

    ResultTree t(r);
    t.build();
    const TreeItem& root = t.item(t.root());
    EXPECT_EQ(root.text, "ROOT");
    // Three root items, in the reader's child order.
    ASSERT_EQ(root.children.size(), 3u);
    ItemId ph = root.children[0];
    EXPECT_EQ(t.item(ph).text, "Photos");
    EXPECT_EQ(t.item(ph).iconKey, kFolderIconKey);
    EXPECT_TRUE(t.needsOpening(ph));
    EXPECT_EQ(t.item(t.children(ph)[0]).text, "..DUMY..");
    EXPECT_FALSE(t.needsOpening(root.children[1])) << "an empty folder has no expand button";
    EXPECT_TRUE(t.children(root.children[1]).empty());
    // "readme" has no extension, so its icon key is empty.
    EXPECT_EQ(t.item(root.children[2]).iconKey, "");

    EXPECT_TRUE(t.openFolder(ph));
    ASSERT_EQ(t.children(ph).size(), 2u);
    ItemId yi = t.children(ph)[0], gone = t.children(ph)[1];
    EXPECT_TRUE(t.needsOpening(yi));
    EXPECT_TRUE(t.item(gone).deleted);
    // Icon keys come from the extension in lower case: "a.JPG" gives "jpg", "gone.png" gives
    // "png".
    EXPECT_EQ(t.item(gone).iconKey, "png");
    // The row is the item's position among its parent's children: gone.png is second, so its row
    // is 1.
    EXPECT_EQ(t.item(gone).row, 1);
    std::size_t count = t.itemCount();
    EXPECT_FALSE(t.openFolder(ph)) << "a second opening creates nothing";
    EXPECT_EQ(t.itemCount(), count);

    // Label click on a folder lists its files only, with the reader's texts.
    auto rows = t.listRows(ph);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].name, "gone.png");
    // "xx" is two bytes long.
    EXPECT_EQ(rows[0].size, "2 Bytes");
    // The modified text is the reader's "m" followed by the node id.
    EXPECT_EQ(rows[0].modified, std::string("m").append(std::to_string(t.item(gone).node)));
    EXPECT_EQ(rows[0].attributes, "-A");
    EXPECT_TRUE(rows[0].deleted);
    // Listing a file gives one row, for the file itself.
    EXPECT_EQ(t.listRows(gone).size(), 1u);

    // find returns a list because duplicate names may give several matches.
    auto found = t.find("/Photos/2019/a.JPG");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(t.item(found[0]).iconKey, "jpg");
    EXPECT_EQ(t.path(found[0]), "/Photos/2019/a.JPG");
    EXPECT_EQ(t.find("/"), std::vector<ItemId>{t.root()});
    EXPECT_TRUE(t.find("/Photos/nope").empty());
}

TEST(ResultTree, HundredThousandEntriesCreateItemsOnlyWhenOpened) {
    FakeReader r;
    NodeId big = r.folder(0, "big");
    r.nodes.reserve(100010);
    for (int i = 0; i < 100000; ++i)
        r.file(big, std::string("f").append(std::to_string(i)) + ".txt");
    ResultTree t(r);
    t.build();
    // The 100000 files under big get no items until it is opened; only root, big and big's
    // placeholder may exist.
    EXPECT_LE(t.itemCount(), 3u);  // root, big, its placeholder
    ItemId bi = t.children(t.root())[0];
    t.openFolder(bi);
    EXPECT_EQ(t.children(bi).size(), 100000u);
    // Rows are zero-based, so the last of 100000 files has row 99999.
    EXPECT_EQ(t.item(t.children(bi).back()).row, 99999);
}

// A lists itself. Opening it yields one child A with its own placeholder, and nothing recurses
// further.
TEST(ResultTree, FolderCycleOpensOneLevelAtATime) {
    FakeReader r;
    NodeId a = r.folder(0, "A");
    r.nodes[std::size_t(a)].kids.push_back(a);
    ResultTree t(r);
    t.build();
    ItemId ai = t.children(t.root())[0];
    EXPECT_TRUE(t.openFolder(ai));
    ItemId again = t.children(ai)[0];
    EXPECT_TRUE(t.needsOpening(again));
    EXPECT_EQ(t.path(again), "/A/A");
}

TEST(TreeWalk, PathsDuplicatesAndUnnamedFolders) {
    FakeReader r;
    NodeId docs = r.folder(0, "Docs");
    NodeId live = r.file(docs, "a.txt");
    NodeId gone = r.add(docs, "a.txt", NodeKind::File, "x", true);
    NodeId unnamed = r.folder(docs, "");
    NodeId inner = r.file(unnamed, "in.txt");
    // Every match comes back, live then deleted, in reader order.
    EXPECT_EQ(findPath(r, "/Docs/a.txt"), (std::vector<NodeId>{live, gone}));
    // Repeated, missing or trailing slashes give the same result.
    EXPECT_EQ(findPath(r, "Docs//a.txt/"), (std::vector<NodeId>{live, gone}));
    EXPECT_EQ(findPath(r, "/"), std::vector<NodeId>{0});
    EXPECT_TRUE(findPath(r, "/Docs/a.txt/deeper").empty()) << "a file has no children";

    std::vector<std::string> paths;
    // Walks from the root with an empty prefix. The callback returns true for every entry and
    // records each path.
    walkBelow(r, 0, "", nullptr, [&](const WalkEntry& e) {
        paths.push_back(e.path);
        return true;
    });
    // The unnamed folder adds no path component, so it appears as "/Docs" and its file as
    // "/Docs/in.txt". The root itself is not visited.
    EXPECT_EQ(paths, (std::vector<std::string>{"/Docs", "/Docs/a.txt", "/Docs/a.txt", "/Docs",
                                               "/Docs/in.txt"}));
    (void)inner;
}

}  // namespace
}  // namespace mudlark
