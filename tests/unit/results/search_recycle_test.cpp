#include <gtest/gtest.h>

#include "fake_reader.h"
#include "results/name_search.h"
#include "results/recycle_names.h"

namespace mudlark {
namespace {

using test::FakeReader;
using test::RecordingObserver;

// ROOT/Photos/2019/{a.jpg, photo.jpeg, A.JPG, B.png, notes.txt, notes.txt.bak}, ROOT/top.jpg
void photoVolume(FakeReader& r) {
    NodeId photos = r.folder(0, "Photos");
    NodeId y = r.folder(photos, "2019");
    for (const char* n : {"a.jpg", "photo.jpeg", "A.JPG", "B.png", "notes.txt", "notes.txt.bak"})
        r.file(y, n);
    r.file(0, "top.jpg");
}

// Runs one search with a fresh observer and control and collects the hit paths; every search, even
// one with an invalid pattern, must end with "Searching Finished".
std::vector<std::string> search(const FsReader& r, const std::string& pattern,
                                SearchOutcome* outcome = nullptr) {
    RecordingObserver obs;
    ScanControl control;
    std::vector<std::string> paths;
    SearchOutcome o =
        searchNames(r, pattern, obs, control, [&](const SearchHit& h) { paths.push_back(h.path); });
    if (outcome) *outcome = o;
    EXPECT_EQ(obs.texts().back(), "Searching Finished");
    return paths;
}

// Matches are case-sensitive and found anywhere in the name: "JPG" hits only A.JPG, "jpg" misses
// photo.jpeg, and "$" drops notes.txt.bak; an empty pattern finds nothing.
TEST(NameSearch, PatternsAsRegularExpressions) {
    FakeReader r;
    photoVolume(r);
    struct Case {
        std::string pattern;
        std::vector<std::string> hits;
    } cases[] = {
        {"jpg|png", {"/Photos/2019/a.jpg", "/Photos/2019/B.png", "/top.jpg"}},
        {"\\.txt$", {"/Photos/2019/notes.txt"}},
        {"JPG", {"/Photos/2019/A.JPG"}},
        {"^(a|B)\\.", {"/Photos/2019/a.jpg", "/Photos/2019/B.png"}},
        {"", {}},
        {"zzz", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(search(r, c.pattern), c.hits) << c.pattern;

    // "*.jpg" and "(" are not valid regular expressions, so the search returns no hits and marks
    // patternValid false.
    SearchOutcome o;
    EXPECT_TRUE(search(r, "*.jpg", &o).empty());
    EXPECT_FALSE(o.patternValid);
    EXPECT_TRUE(search(r, "(", &o).empty());
    EXPECT_FALSE(o.patternValid);
}

TEST(NameSearch, TextsPathsAndStop) {
    FakeReader r;
    photoVolume(r);
    RecordingObserver obs;
    ScanControl control;
    std::vector<SearchHit> hits;
    SearchOutcome o =
        searchNames(r, "a\\.jpg", obs, control, [&](const SearchHit& h) { hits.push_back(h); });
    ASSERT_EQ(hits.size(), 1u);
    // displayPath puts "ROOT" in front of the slash-separated path.
    EXPECT_EQ(hits[0].displayPath(), "ROOT/Photos/2019/a.jpg");
    // "searched file 1" gives the hit count before the final text, and the progress position ends
    // at the range's upper bound.
    EXPECT_EQ(obs.texts(), (std::vector<std::string>{"searched file 1", "Searching Finished"}));
    EXPECT_EQ(obs.rangeHigh, 6);
    EXPECT_EQ(obs.position, 6);
    EXPECT_EQ(o.hits, 1u);

    // Stop at the first hit: the rows found so far stay, the rest is not walked.
    std::size_t n = 0;
    // The stop is requested inside the first hit, so no second hit is reported, and the control is
    // cleared again on return.
    o = searchNames(r, ".", obs, control, [&](const SearchHit&) {
        ++n;
        control.requestStop();
    });
    EXPECT_TRUE(o.stopped);
    EXPECT_EQ(n, 1u);
    EXPECT_FALSE(control.stopping());
}

TEST(NameSearch, FolderCycleEnds) {
    FakeReader r;
    NodeId a = r.folder(0, "A");
    NodeId b = r.folder(a, "B");
    r.file(b, "x.jpg");
    // B lists A as a child, so the tree has a cycle; the search still ends and reports x.jpg once.
    r.nodes[std::size_t(b)].kids.push_back(a);
    EXPECT_EQ(search(r, "jpg"), std::vector<std::string>{"/A/B/x.jpg"});
}

// Version 1 is a fixed 544 bytes with the path from offset 24. Version 2 holds a little-endian
// 32-bit count at 24 (characters plus one for the terminator) and the path from 28. Both store the
// path as little-endian UTF-16.
std::vector<std::uint8_t> indexFile(int version, const std::u16string& path) {
    std::vector<std::uint8_t> d(version == 1 ? 544 : 28 + 2 * (path.size() + 1), 0);
    d[0] = std::uint8_t(version);
    std::size_t at = 24;
    if (version == 2) {
        std::uint32_t n = std::uint32_t(path.size() + 1);
        for (int i = 0; i < 4; ++i) d[24 + i] = std::uint8_t(n >> (8 * i));
        at = 28;
    }
    for (char16_t c : path) {
        d[at++] = std::uint8_t(c);
        d[at++] = std::uint8_t(c >> 8);
    }
    return d;
}

TEST(RecycleNames, BothIndexFileVersions) {
    EXPECT_EQ(parseRecycleIndex(indexFile(1, u"C:\\Users\\me\\report.docx")),
              "C:\\Users\\me\\report.docx");
    EXPECT_EQ(parseRecycleIndex(indexFile(2, u"C:\\Daten\\\u00dcbersicht.xlsx")),
              "C:\\Daten\\\u00dcbersicht.xlsx");
    // recordedFileName keeps the text after the last backslash, or the whole string when there is
    // none.
    EXPECT_EQ(recordedFileName("C:\\a\\b.txt"), "b.txt");
    EXPECT_EQ(recordedFileName("plain"), "plain");

    auto v2 = indexFile(2, u"C:\\x.txt");
    // A version-2 count of 200 would run past the end of the data, so the index is rejected.
    v2[24] = 200;  // a count beyond the data
    EXPECT_FALSE(parseRecycleIndex(v2));
    auto v1 = indexFile(1, u"C:\\x.txt");
    v1.resize(2048);
    EXPECT_FALSE(parseRecycleIndex(v1)) << "version 1 files of 2048 bytes or more are ignored";
    // A 20-byte buffer of zeros is rejected, and version 3 is not accepted either.
    EXPECT_FALSE(parseRecycleIndex(std::vector<std::uint8_t>(20, 0)));
    auto v3 = indexFile(1, u"C:\\x.txt");
    v3[0] = 3;
    EXPECT_FALSE(parseRecycleIndex(v3));
}

// Creates the $I<code> file with the given index bytes and its $R<code> partner holding a payload.
void addPair(FakeReader& r, NodeId folder, const std::string& code,
             const std::vector<std::uint8_t>& index) {
    NodeId i = r.file(folder, "$I" + code);
    r.nodes[std::size_t(i)].data = index;
    r.file(folder, "$R" + code, "payload");
}

TEST(RecycleNames, PerUserFoldersAndDirectLayouts) {
    FakeReader ntfs;
    ntfs.layout = RecycleLayout::PerUserFolders;
    NodeId bin = ntfs.folder(0, "$RECYCLE.BIN");
    NodeId sid = ntfs.folder(bin, "S-1-5-21-1");
    addPair(ntfs, sid, "ABC123.txt", indexFile(1, u"C:\\old\\notes.txt"));
    addPair(ntfs, sid, "DEF456.jpg", indexFile(2, u"C:\\pics\\cat.jpg"));
    // The lower-case $r file pairs with $IABC123.txt, which makes three renames, and duplicate
    // result names such as two notes.txt are allowed.
    NodeId r2 = ntfs.file(sid, "$rabc123.TXT");  // matched without regard to case
    EXPECT_EQ(restoreRecycledNames(ntfs), 3u);
    std::vector<std::string> names;
    for (NodeId k : ntfs.nodes[std::size_t(sid)].kids) names.push_back(ntfs.info(k).name);
    EXPECT_EQ(names, (std::vector<std::string>{"$IABC123.txt", "notes.txt", "$IDEF456.jpg",
                                               "cat.jpg", "notes.txt"}));
    EXPECT_EQ(ntfs.info(r2).name, "notes.txt");

    FakeReader fat;
    fat.layout = RecycleLayout::Direct;
    NodeId fbin = fat.folder(0, "$RECYCLEBIN");
    addPair(fat, fbin, "Q1.doc", indexFile(2, u"D:\\w\\plan.doc"));
    EXPECT_EQ(restoreRecycledNames(fat), 1u);
    EXPECT_EQ(fat.info(fat.nodes[std::size_t(fbin)].kids[1]).name, "plan.doc");

    // Without a layout, restoreRecycledNames renames nothing and returns 0.
    FakeReader none;  // no layout: untouched
    NodeId nbin = none.folder(0, "$RECYCLE.BIN");
    addPair(none, nbin, "Z.txt", indexFile(1, u"C:\\z.txt"));
    EXPECT_EQ(restoreRecycledNames(none), 0u);
}

}  // namespace
}  // namespace mudlark
