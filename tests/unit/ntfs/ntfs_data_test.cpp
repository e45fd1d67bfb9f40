// Saving NTFS files: byte-exact against what was written through ntfs-3g, times, and the
// damaged cases made by byte edits of the real image.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "ntfs_test_util.h"
#include "results/save_walk.h"

using namespace mudlark;
using namespace mudlark::ntfstest;
using ntfsfmt::Attribute;
using ntfsfmt::AttributeWalker;

namespace {

std::string asText(const std::vector<std::uint8_t>& v) {
    return std::string(v.begin(), v.end());
}

// Offset in the image of the first attribute of `type` in the record of `node`.
std::size_t attributeAt(const ntfs& r, const std::vector<std::uint8_t>& image, NodeId node,
                        std::uint32_t type) {
    std::uint64_t off = r.recordOffsetOf(node);
    std::vector<std::uint8_t> rec(image.begin() + std::ptrdiff_t(off),
                                  image.begin() + std::ptrdiff_t(off + 1024));
    ntfsfmt::applyFixups(rec);
    AttributeWalker w(rec);
    Attribute a;
    while (w.next(a))
        if (a.type == type) return std::size_t(off + a.offset);
    ADD_FAILURE() << "no attribute " << type;
    return 0;
}

}  // namespace

TEST(NtfsSave, FilesAreByteExact) {
    NTFS_FIXTURE_OR_SKIP(img);
    Scanned s = scanFile(img);
    ASSERT_TRUE(s.ok);
    auto paths = pathsOf(*s.reader);
    std::string sparse(4096 * 100, '\0');
    sparse += gen("rand", 4096, "6");
    sparse += std::string(4096 * 199, '\0');
    sparse += gen("rand", 8192, "7");
    struct Case {
        const char* path;
        std::string want;
    };
    const Case cases[] = {
        {"/Data/empty.txt", ""},
        {"/Data/resident.txt", gen("text", 300, "3")},
        {"/Data/nonres.txt", gen("rand", 5000, "4")},
        {"/Data/timed.txt", gen("text", 1000, "5")},
        {"/Data/sparse.bin", sparse},
        {"/Data/frag.bin", gen("rand", 2400000, "12")},  // runs spread over extension records
        {"/Comp/comp.txt", gen("text", 70000, "8")},     // LZNT1 units
        {"/Comp/incompressible.bin", gen("rand", 70000, "9")},
        {"/Trash/gone.txt", gen("text", 9000, "10")},  // deleted, clusters intact
        {"/GoneDir/inner.txt", gen("text", 700, "11")},
        {"/Dup/same.txt", gen("text", 120, "13")},
        {"/Dup/same.txt#", gen("text", 130, "14")},
        {"/ORPHAN_ENTRY/childA.txt", gen("text", 40, "1")},
    };
    test::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        NodeId node = paths.at(c.path);
        std::string out = dir.path() + "/out.bin";
        SaveResult r = saveNodeToFile(*s.reader, node, out);
        EXPECT_EQ(r.status, SaveResult::Status::Ok) << r.reason;
        EXPECT_EQ(r.bytesWritten, c.want.size());
        EXPECT_TRUE(asText(readAll(out)) == c.want);
        std::vector<std::uint8_t> mem;
        ASSERT_TRUE(s.reader->readFileData(node, mem, 1u << 30));
        EXPECT_TRUE(asText(mem) == c.want);
        ::unlink(out.c_str());
    }
    // readFileData stops at its limit.
    std::vector<std::uint8_t> head;
    ASSERT_TRUE(s.reader->readFileData(paths.at("/Data/frag.bin"), head, 100));
    EXPECT_EQ(asText(head), gen("rand", 2400000, "12").substr(0, 100));
}

TEST(NtfsSave, TimesAndHolesOfTheWrittenFile) {
    NTFS_FIXTURE_OR_SKIP(img);
    Scanned s = scanFile(img);
    ASSERT_TRUE(s.ok);
    auto paths = pathsOf(*s.reader);
    test::TempDir dir;
    std::string out = dir.path() + "/timed.txt";
    ASSERT_EQ(saveNodeToFile(*s.reader, paths.at("/Data/timed.txt"), out).status,
              SaveResult::Status::Ok);
    struct stat st {};
    ASSERT_EQ(::stat(out.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1330873500);
    EXPECT_EQ(st.st_atim.tv_sec, 1367824089);

    std::string sp = dir.path() + "/sparse.bin";
    ASSERT_EQ(saveNodeToFile(*s.reader, paths.at("/Data/sparse.bin"), sp).status,
              SaveResult::Status::Ok);
    ASSERT_EQ(::stat(sp.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 302 * 4096);
    EXPECT_LT(std::uint64_t(st.st_blocks) * 512, 200u * 1024);  // the holes stay holes
}

TEST(NtfsSave, WhatTheWalkMustNotWrite) {
    NTFS_FIXTURE_OR_SKIP(img);
    Scanned s = scanFile(img);
    ASSERT_TRUE(s.ok);
    auto paths = pathsOf(*s.reader);
    EXPECT_FALSE(s.reader->writeOnSave(paths.at("/$BadClus")));
    EXPECT_TRUE(s.reader->writeOnSave(paths.at("/Data/nonres.txt")));
    EXPECT_EQ(s.reader->recycleLayout(), RecycleLayout::PerUserFolders);
    test::TempDir dir;
    // A folder is not a file; a path that cannot be created fails with the reason.
    SaveResult folder = saveNodeToFile(*s.reader, paths.at("/Docs"), dir.path() + "/Docs");
    EXPECT_EQ(folder.status, SaveResult::Status::Failed);
    EXPECT_NE(folder.reason.find("directory"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/Docs"));
    SaveResult missing =
        saveNodeToFile(*s.reader, paths.at("/Data/nonres.txt"), dir.path() + "/no/such");
    EXPECT_EQ(missing.status, SaveResult::Status::Failed);
    EXPECT_FALSE(missing.reason.empty());
    // A link planted at the target is not followed.
    std::string victim = dir.path() + "/victim";
    {
        FILE* f = std::fopen(victim.c_str(), "w");
        std::fputs("keep", f);
        std::fclose(f);
    }
    ASSERT_EQ(::symlink(victim.c_str(), (dir.path() + "/link").c_str()), 0);
    EXPECT_EQ(saveNodeToFile(*s.reader, paths.at("/Data/nonres.txt"), dir.path() + "/link").status,
              SaveResult::Status::Failed);
    EXPECT_EQ(asText(readAll(victim)), "keep");
    // Renaming (the recycle-bin names) changes what the tree shows.
    s.reader->renameNode(paths.at("/Data/empty.txt"), "restored.txt");
    EXPECT_EQ(s.reader->info(paths.at("/Data/empty.txt")).name, "restored.txt");
}

TEST(NtfsSave, DataBeyondTheVolumeIsCutAndReported) {
    NTFS_FIXTURE_OR_SKIP(img);
    std::vector<std::uint8_t> bytes;
    NodeId node;
    std::uint64_t lastCluster, inside;
    {
        Scanned s = scanFile(img);
        node = pathsOf(*s.reader).at("/Data/nonres.txt");
        bytes = readAll(img);
        // The cluster that holds the volume's last byte, and how much of it is inside.
        lastCluster = (s.reader->volumeBytes - 1) / 4096;
        inside = s.reader->volumeBytes - lastCluster * 4096;
        // Two clusters from there: the file's 5000 bytes reach past the end.
        std::size_t data = attributeAt(*s.reader, bytes, node, 0x80);
        std::size_t pairs = data + (bytes[data + 32] | (bytes[data + 33] << 8));
        const std::uint8_t run[] = {0x31,
                                    0x02,
                                    std::uint8_t(lastCluster),
                                    std::uint8_t(lastCluster >> 8),
                                    std::uint8_t(lastCluster >> 16),
                                    0x00};
        std::memcpy(&bytes[pairs], run, sizeof run);
    }
    std::vector<std::uint8_t> tail(bytes.begin() + std::ptrdiff_t(lastCluster * 4096),
                                   bytes.begin() + std::ptrdiff_t(lastCluster * 4096 + inside));
    Scanned s = scanImage(std::make_unique<MemReadSeek>(std::move(bytes)), "32  MB");
    ASSERT_TRUE(s.ok);
    test::TempDir dir;
    std::string out = dir.path() + "/nonres.txt";
    SaveResult r = saveNodeToFile(*s.reader, node, out);
    EXPECT_EQ(r.status, SaveResult::Status::Damaged);
    EXPECT_FALSE(r.reason.empty());
    EXPECT_EQ(r.bytesWritten, inside);
    EXPECT_EQ(readAll(out), tail);
}

TEST(NtfsSave, AnUndecodableUnitIsReportedAndTheRestKept) {
    NTFS_FIXTURE_OR_SKIP(img);
    std::vector<std::uint8_t> bytes = readAll(img);
    NodeId node;
    {
        Scanned s = scanFile(img);
        node = pathsOf(*s.reader).at("/Comp/comp.txt");
        std::vector<ntfsfmt::DataRun> runs = s.reader->getDataRuns(node);
        ASSERT_FALSE(runs.empty());
        ASSERT_FALSE(runs[0].sparse);
        // The first unit's first flag byte: its first token becomes a copy with nothing before.
        bytes[std::size_t(runs[0].lcn) * 4096 + 2] = 0xFF;
    }
    Scanned s = scanImage(std::make_unique<MemReadSeek>(std::move(bytes)), "32  MB");
    ASSERT_TRUE(s.ok);
    test::TempDir dir;
    std::string out = dir.path() + "/comp.txt";
    SaveResult r = saveNodeToFile(*s.reader, node, out);
    EXPECT_EQ(r.status, SaveResult::Status::Damaged);
    std::string got = asText(readAll(out));
    std::string want = gen("text", 70000, "8");
    ASSERT_EQ(got.size(), want.size());
    EXPECT_EQ(got.substr(65536), want.substr(65536));  // the second unit is intact
}

TEST(NtfsSave, AMissingPieceOfTheRunListIsReported) {
    NTFS_FIXTURE_OR_SKIP(img);
    std::vector<std::uint8_t> bytes = readAll(img);
    NodeId node;
    std::uint64_t firstMissingVcn = 0;
    {
        Scanned s = scanFile(img);
        node = pathsOf(*s.reader).at("/Data/frag.bin");
        // The data pieces that frag.bin's attribute list names in extension records vanish.
        for (std::size_t i = 0; i < s.reader->nodeCount(); ++i) {
            std::uint64_t off = s.reader->recordOffsetOf(std::int64_t(i));
            if (i == std::size_t(node) || off == 0 || off + 1024 > bytes.size()) continue;
            std::vector<std::uint8_t> rec(bytes.begin() + std::ptrdiff_t(off),
                                          bytes.begin() + std::ptrdiff_t(off + 1024));
            ntfsfmt::applyFixups(rec);
            if (ntfsfmt::parseRecordHeader(rec).baseRecord != std::uint64_t(node)) continue;
            AttributeWalker w(rec);
            Attribute a;
            while (w.next(a))
                if (a.type == 0x80) {
                    bytes[off + a.offset] = 0x81;
                    if (!firstMissingVcn || a.firstVcn < firstMissingVcn)
                        firstMissingVcn = a.firstVcn;
                }
        }
        ASSERT_GT(firstMissingVcn, 0u);
    }
    Scanned s = scanImage(std::make_unique<MemReadSeek>(std::move(bytes)), "32  MB");
    ASSERT_TRUE(s.ok);
    test::TempDir dir;
    std::string out = dir.path() + "/frag.bin";
    SaveResult r = saveNodeToFile(*s.reader, node, out);
    EXPECT_EQ(r.status, SaveResult::Status::Damaged) << r.reason;
    EXPECT_FALSE(r.reason.empty());
    // What the base record describes is written, and is right.
    std::string got = asText(readAll(out));
    EXPECT_EQ(got.size(), firstMissingVcn * 4096);
    EXPECT_TRUE(got == gen("rand", 2400000, "12").substr(0, got.size()));
}

TEST(NtfsTree, AWipedFolderRecordLeavesAnEmptySlotAndItsChildrenUnderTheOrphans) {
    NTFS_FIXTURE_OR_SKIP(img);
    std::vector<std::uint8_t> bytes = readAll(img);
    NodeId sub, deep, file;
    {
        Scanned s = scanFile(img);
        auto paths = pathsOf(*s.reader);
        sub = paths.at("/Docs/Sub");
        deep = paths.at("/Docs/Sub/Deep");
        file = paths.at("/Docs/Sub/Deep/deep.txt");
        const std::uint64_t off = s.reader->recordOffsetOf(sub);
        ASSERT_GT(off, 0u);
        std::memset(&bytes[off], 0, 4);  // no "FILE" signature: the slot holds no record
    }
    Scanned s = scanImage(std::make_unique<MemReadSeek>(std::move(bytes)), "32  MB");
    ASSERT_TRUE(s.ok);
    auto paths = pathsOf(*s.reader);
    EXPECT_EQ(paths.count("/Docs/Sub"), 0u);
    // Nodes keep their record numbers; the folder whose parent slot is empty is an orphan.
    EXPECT_EQ(paths.at("/ORPHAN_ENTRY/Deep"), deep);
    EXPECT_EQ(paths.at("/ORPHAN_ENTRY/Deep/deep.txt"), file);
    EXPECT_EQ(s.reader->entryAt(sub), nullptr);
    EXPECT_EQ(s.reader->info(sub).name, "");
    std::vector<NodeId> kids;
    s.reader->children(sub, kids);
    EXPECT_TRUE(kids.empty());
    std::vector<std::uint8_t> data;
    MemorySink sink(data, 1 << 20);
    EXPECT_EQ(s.reader->readFile(sub, sink).status, SaveResult::Status::Failed);
    EXPECT_EQ(s.reader->readFile(file, sink).status, SaveResult::Status::Ok);
    EXPECT_EQ(asText(data), "deep file\n");
}

TEST(NtfsTree, ParentCyclesEndUnderTheOrphanFolder) {
    NTFS_FIXTURE_OR_SKIP(img);
    std::vector<std::uint8_t> bytes = readAll(img);
    {
        Scanned s = scanFile(img);
        auto paths = pathsOf(*s.reader);
        NodeId docs = paths.at("/Docs"), sub = paths.at("/Docs/Sub");
        // Docs names its own child as its parent: Docs -> Sub -> Docs.
        std::size_t fn = attributeAt(*s.reader, bytes, docs, 0x30);
        std::size_t value = fn + (bytes[fn + 20] | (bytes[fn + 21] << 8));
        std::uint64_t ref = std::uint64_t(sub);  // sequence 0: not checked
        std::memcpy(&bytes[value], &ref, 8);
    }
    Scanned s = scanImage(std::make_unique<MemReadSeek>(std::move(bytes)), "32  MB");
    ASSERT_TRUE(s.ok);
    auto paths = pathsOf(*s.reader);  // ends: every entry is reachable once
    bool found = false;
    for (const auto& [p, id] : paths)
        if (p.find("/ORPHAN_ENTRY/") == 0 && p.find("deep.txt") != std::string::npos) found = true;
    EXPECT_TRUE(found);
    EXPECT_EQ(paths.count("/Docs"), 0u);
}

TEST(NtfsTree, ADosNameNeverHidesTheLongName) {
    NTFS_FIXTURE_OR_SKIP(img);
    std::vector<std::uint8_t> bytes = readAll(img);
    NodeId node;
    std::vector<std::size_t> nameSpaceAt;  // image offsets of the namespace bytes, in record order
    {
        Scanned s = scanFile(img);
        node = pathsOf(*s.reader).at("/Names/Long File Name.txt");
        std::uint64_t off = s.reader->recordOffsetOf(node);
        std::vector<std::uint8_t> rec(bytes.begin() + std::ptrdiff_t(off),
                                      bytes.begin() + std::ptrdiff_t(off + 1024));
        ntfsfmt::applyFixups(rec);
        AttributeWalker w(rec);
        Attribute a;
        while (w.next(a))
            if (a.type == 0x30) nameSpaceAt.push_back(std::size_t(off + a.valueOffset + 65));
        ASSERT_EQ(nameSpaceAt.size(), 2u);
    }
    // ntfs-3g writes the DOS name (LONGFI~1.TXT, namespace 2) before or after the long name
    // from one run to the next; the cases are set on the two attributes by what they hold.
    const bool dosFirst = bytes[nameSpaceAt[0]] == 2;
    ASSERT_EQ(bytes[nameSpaceAt[dosFirst ? 0 : 1]], 2);
    const std::size_t dosAt = nameSpaceAt[dosFirst ? 0 : 1];
    const std::size_t longAt = nameSpaceAt[dosFirst ? 1 : 0];
    const char* laterName = dosFirst ? "Long File Name.txt" : "LONGFI~1.TXT";
    struct Case {
        std::uint8_t dos, longName;
        const char* name;
    } cases[] = {
        {2, 1, "Long File Name.txt"},  // a DOS and a Win32 name: the long name
        {1, 2, "LONGFI~1.TXT"},        // kinds swapped: the name marked DOS does not win
        {3, 3, laterName},             // two names of one kind: the later one
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto copy = bytes;
        copy[dosAt] = c.dos;
        copy[longAt] = c.longName;
        Scanned s = scanImage(std::make_unique<MemReadSeek>(std::move(copy)), "32  MB");
        ASSERT_TRUE(s.ok);
        EXPECT_EQ(s.reader->info(node).name, c.name);
    }
}
