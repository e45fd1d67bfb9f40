// mudlark-cli carve and signatures end to end, on an image of real files made by the
// standard tools (tests/fixtures/carve_image.sh), with PhotoRec as the oracle.
#include <fstream>
#include <set>
#include <sstream>

#include "cli_test.h"

namespace {

// A file the fixture placed in the image, as listed in its manifest.
struct Placed {
    std::string name;  // photo_u.jpg
    // Byte offset and length within the image.
    std::int64_t offset = 0, length = 0;
    // True when the manifest kind is "aligned".
    bool aligned = false;
    std::string original;  // the file's bytes
};

class CarveImage : public ::testing::Test {
  protected:
    void SetUp() override {
        // Tests are skipped, not failed, when a tool the fixture needs is missing.
        for (const char* t : {"convert", "zip", "qpdf", "python3"})
            if (!haveTool(t)) GTEST_SKIP() << "needs " << t;
        image = fixtureImage("carve_image.sh", "carve.img");
        ASSERT_FALSE(image.empty());
        std::ifstream m(image + ".manifest");
        std::string name, kind;
        std::int64_t off, len;
        // Each manifest line holds name, offset, length and kind.
        while (m >> name >> off >> len >> kind) {
            std::string base = name;
            // Removes a tag to find the file's source, e.g. "photo_u.jpg" and "photo_last.jpg"
            // both give "photo.jpg", whose bytes are read from the image path plus "." plus that
            // name.
            for (const char* tag : {"_u.", "_last."}) {
                auto p = base.find(tag);
                if (p != std::string::npos)
                    base = base.substr(0, p) + "." + base.substr(p + std::strlen(tag));
            }
            placed.push_back({name, off, len, kind == "aligned", slurp(image + "." + base)});
        }
        // The image must hold at least 10 placed files.
        ASSERT_GE(placed.size(), 10u);
    }
    // Files of `dir` (recursively) by content.
    static std::multiset<std::string> contents(const fs::path& dir) {
        std::multiset<std::string> out;
        // A multiset so that files with equal contents are each counted.
        for (auto& e : fs::recursive_directory_iterator(dir))
            if (e.is_regular_file()) out.insert(slurp(e.path().string()));
        return out;
    }
    std::string image;
    std::vector<Placed> placed;
};

TEST_F(CarveImage, DefaultDefinitionsCarveEveryAlignedFileByteExact) {
    TempDir out;
    auto r = cli("carve --json " + quote(image) + " --out " + quote(out.path()));
    ASSERT_EQ(r.rc, 0) << r.err;
    auto rows = jsonLines(r.out);
    ASSERT_FALSE(rows.empty());
    std::map<std::int64_t, nlohmann::json> byStart;
    for (const auto& j : rows)
        if (!j.contains("summary")) byStart[j["start"].get<std::int64_t>()] = j;
    for (const Placed& p : placed) {
        // With the default definitions only files at aligned offsets must be found.
        if (!p.aligned) continue;
        ASSERT_TRUE(byStart.count(p.offset)) << p.name << " not found at " << p.offset;
        const auto& j = byStart[p.offset];
        EXPECT_EQ(j["length"].get<std::int64_t>(), p.length) << p.name;
        EXPECT_TRUE(j["whole"].get<bool>()) << p.name;
        // A carved file is named by its offset, a space and a dot with its type, e.g. offset 65536
        // and type jpg give "65536 .jpg".
        EXPECT_EQ(j["name"], std::to_string(p.offset) + " ." + j["type"].get<std::string>());
        const fs::path saved = fs::path(out.path()) / j["saved"].get<std::string>();
        EXPECT_EQ(slurp(saved.string()), p.original) << p.name << " saved as " << saved;
    }
    // Exactly 7 rows: no unaligned file was carved and nothing else matched by chance.
    EXPECT_EQ(byStart.size(), 7u) << "no file at an unaligned offset, no chance match";
    const auto& summary = rows.back();
    EXPECT_EQ(summary["filesWritten"], 7);
    EXPECT_FALSE(summary["stopped"].get<bool>());

    // A second run into the same folder keeps the first run's files.
    auto again = cli("carve --json --types jpg " + quote(image) + " --out " + quote(out.path()));
    ASSERT_EQ(again.rc, 0) << again.err;
    auto rows2 = jsonLines(again.out);
    ASSERT_EQ(rows2.size(), 2u);
    // The second run writes into "Images (1)" instead of overwriting; its one data row plus the
    // summary make two rows.
    EXPECT_EQ(rows2[0]["saved"], "Images (1)/65536 .jpg");
}

TEST_F(CarveImage, AnyOffsetCarvesEveryFileByteExact) {
    TempDir out;
    auto r = cli("carve --any-offset " + quote(image) + " --out " + quote(out.path()));
    ASSERT_EQ(r.rc, 0) << r.err;
    const auto got = contents(out.path());
    // Each file's bytes appear in the output as many times as such a file was placed.
    for (const Placed& p : placed)
        EXPECT_EQ(
            got.count(p.original),
            std::size_t(std::count_if(placed.begin(), placed.end(),
                                      [&](const Placed& q) { return q.original == p.original; })))
            << p.name;
    // Equal totals mean no extra carved files.
    EXPECT_EQ(got.size(), placed.size()) << r.out;
}

TEST_F(CarveImage, AtLeastAsManyByteExactFilesAsPhotoRec) {
    if (!haveTool("photorec")) GTEST_SKIP() << "needs photorec (testdisk)";
    TempDir ours, theirs;
    auto r = cli("carve " + quote(image) + " --out " + quote(ours.path()));
    ASSERT_EQ(r.rc, 0) << r.err;
    // PhotoRec runs in batch mode with only the same types enabled, writing into a "rec" folder.
    const std::string cmd = "cd " + quote(theirs.path()) + " && photorec /log /d " +
                            quote(theirs.path() + "/rec") + " /cmd " + quote(image) +
                            " options,paranoid,fileopt,everything,disable,jpg,enable,png,enable,"
                            "gif,enable,bmp,enable,zip,enable,pdf,enable,search >/dev/null 2>&1";
    ASSERT_EQ(runCommand(cmd), 0);
    std::set<std::string> originals;
    for (const Placed& p : placed) originals.insert(p.original);
    auto exact = [&](const fs::path& dir) {
        int n = 0;
        // Counts output files whose bytes equal some placed file.
        for (const auto& c : contents(dir)) n += originals.count(c) ? 1 : 0;
        return n;
    };
    const int photorec = exact(theirs.path());
    const int mine = exact(ours.path());
    EXPECT_GT(photorec, 0);
    EXPECT_GE(mine, photorec);
}

TEST(CarveCommand, RegionChoicesAndRefusals) {
    TempDir dir;
    const std::string img = dir.path() + "/small.img";
    // Makes an image of 3,000,000 zero bytes.
    ASSERT_EQ(runCommand("head -c 3000000 /dev/zero > " + quote(img)), 0);
    // A region of zero MiB is refused with a message.
    auto zero = cli("carve " + quote(img) + " --start-sector 2048 --size-mib 0 --out " +
                    quote(dir.path() + "/o"));
    EXPECT_NE(zero.rc, 0);
    EXPECT_NE(zero.err.find("zero size volume.."), std::string::npos) << zero.err;

    // An unknown type is refused and named in the error.
    auto types = cli("carve " + quote(img) + " --types jpg,xyz --out " + quote(dir.path() + "/o"));
    EXPECT_NE(types.rc, 0);
    EXPECT_NE(types.err.find("xyz"), std::string::npos) << types.err;

    // With the defaults switched off and no definitions given there is nothing to carve, so the
    // run is refused.
    auto none = cli("carve " + quote(img) + " --no-default --out " + quote(dir.path() + "/o"));
    EXPECT_NE(none.rc, 0);

    // A definition added with the editor, carved from a custom region: the file lies in the
    // region's last partial MiB; positions are relative to the region.
    const std::string defs = dir.path() + "/mine.txt";
    // Bytes are accepted with or without "0x"; the listing below shows them in the 0x form.
    auto add = cli("signatures --add " + quote(defs) +
                   " --ext qz --start 0x51,0x51,0x51,0x51 --end 5A,5A,5A,5A --category Mine");
    ASSERT_EQ(add.rc, 0) << add.err;
    EXPECT_EQ(add.out, "everything initialized well.....\n");
    // Writes the 14 bytes at image offset 2098688; with 512-byte sectors the region starts at
    // 1024, so the file sits at 2097664 in a region of 2998976 bytes, past its last whole MiB at
    // 2097152.
    ASSERT_EQ(runCommand("printf 'QQQQ-data-ZZZZ' | dd of=" + quote(img) +
                         " bs=1 seek=2098688 conv=notrunc status=none"),
              0);
    auto r = cli("carve --json --no-default --signatures " + quote(defs) + " " + quote(img) +
                 " --start-sector 2 --out " + quote(dir.path() + "/o"));
    ASSERT_EQ(r.rc, 0) << r.err;
    auto rows = jsonLines(r.out);
    // One file row plus the summary.
    ASSERT_EQ(rows.size(), 2u) << r.out;
    EXPECT_EQ(rows[0]["start"], 2098688 - 1024);
    // 14 is the length of "QQQQ-data-ZZZZ".
    EXPECT_EQ(rows[0]["length"], 14);
    // The file goes into a folder named after the definition's category.
    EXPECT_EQ(rows[0]["saved"], "Mine/2097664 .qz");
    EXPECT_EQ(slurp(dir.path() + "/o/Mine/2097664 .qz"), "QQQQ-data-ZZZZ");

    auto list = cli("signatures --json --no-default --file " + quote(defs));
    ASSERT_EQ(list.rc, 0) << list.err;
    auto defsRows = jsonLines(list.out);
    ASSERT_EQ(defsRows.size(), 1u);
    EXPECT_EQ(defsRows[0]["end"], "0x5A,0x5A,0x5A,0x5A");
}

// --free-space on FAT16, FAT32 and NTFS volumes holding live and deleted JPEG, PNG and PDF
// files (tests/fixtures/free_space.sh): every deleted file is carved byte-exact, no live one
// is, and PhotoRec in its free-space mode finds no byte-exact file that we miss.
TEST(CarveFreeSpace, DeletedFilesAreCarvedAndLiveFilesAreNot) {
    for (const char* t : {"convert", "python3", "mkfs.fat", "mcopy"})
        if (!haveTool(t)) GTEST_SKIP() << "needs " << t;
    const char* const live[] = {"live_a.jpg", "live_b.png", "live_c.pdf"};
    const char* const gone[] = {"gone_a.jpg", "gone_b.png", "gone_c.pdf"};
    // NTFS is skipped without ntfs-3g; the FAT volumes still run.
    for (const std::string kind : {"fat16", "fat32", "ntfs"}) {
        if (kind == "ntfs" && !haveTool("ntfs-3g")) continue;
        SCOPED_TRACE(kind);
        const std::string image = fixtureImage("free_space.sh", "free_" + kind + ".img", {kind});
        ASSERT_FALSE(image.empty());
        TempDir out;
        auto r = cli("carve --json --free-space " + quote(image) + " --out " + quote(out.path()));
        ASSERT_EQ(r.rc, 0) << r.err;
        std::multiset<std::string> got;
        for (auto& e : fs::recursive_directory_iterator(out.path()))
            if (e.is_regular_file()) got.insert(slurp(e.path().string()));
        std::set<std::string> deleted;
        for (const char* name : gone) {
            deleted.insert(slurp(image + "." + name));
            // Each deleted file must be carved exactly once, whole.
            EXPECT_EQ(got.count(slurp(image + "." + name)), 1u) << name << " not carved whole";
        }
        // No live file may be carved.
        for (const char* name : live) EXPECT_EQ(got.count(slurp(image + "." + name)), 0u) << name;
        // Three files in all, so nothing but the deleted files was carved.
        EXPECT_EQ(got.size(), 3u) << r.out;

        if (!haveTool("photorec")) continue;
        TempDir theirs;
        ASSERT_EQ(runCommand("cd " + quote(theirs.path()) + " && photorec /log /d " +
                             quote(theirs.path() + "/rec") + " /cmd " + quote(image) +
                             " options,paranoid,fileopt,everything,disable,jpg,enable,png,enable,"
                             "pdf,enable,freespace,search >/dev/null 2>&1"),
                  0);
        std::size_t photorec = 0;
        for (auto& e : fs::recursive_directory_iterator(theirs.path()))
            if (e.is_regular_file()) photorec += deleted.count(slurp(e.path().string()));
        std::size_t mine = 0;
        for (const std::string& c : got) mine += deleted.count(c);
        EXPECT_GE(mine, photorec);
        // Records PhotoRec's count per file system as a test property.
        RecordProperty("photorec_exact_" + kind, int(photorec));
    }
}

// A deleted file in the last partial MiB of a 24.5 MiB FAT16 volume (its size text says
// "24 MB"): the free space there is carved too.
TEST(CarveFreeSpace, LastPartialMiBOfTheVolumeIsCarved) {
    for (const char* t : {"convert", "mkfs.fat", "mcopy"})
        if (!haveTool(t)) GTEST_SKIP() << "needs " << t;
    TempDir dir;
    const std::string img = dir.path() + "/v.img";
    // 25088 KiB is 24.5 MiB; the ballast fills all but 131072 bytes of free space, leaving the
    // JPEG copied next only the volume's tail, and the JPEG is then deleted.
    ASSERT_EQ(runCommand("set -e; export MTOOLS_SKIP_CHECK=1; cd " + quote(dir.path()) +
                         "; mkfs.fat -F 16 -s 1 -C v.img 25088 >/dev/null;"
                         " free=$(mdir -i v.img ::/ | grep 'bytes free' | tr -cd '0-9');"
                         " head -c $((free - 131072)) /dev/zero > ballast;"
                         " mcopy -i v.img ballast ::/; convert -seed 3 -size 200x150 plasma: t.jpg;"
                         " mcopy -i v.img t.jpg ::/; mdel -i v.img ::/t.jpg"),
              0);
    TempDir out;
    auto r = cli("carve --json --free-space " + quote(img) + " --out " + quote(out.path()));
    ASSERT_EQ(r.rc, 0) << r.err;
    auto rows = jsonLines(r.out);
    ASSERT_EQ(rows.size(), 2u) << r.out;
    // 24 << 20 is 24 MiB, so the file was found in the last half MiB.
    EXPECT_GT(rows[0]["start"].get<std::int64_t>(), 24 << 20);
    EXPECT_EQ(slurp(out.path() + "/" + rows[0]["saved"].get<std::string>()),
              slurp(dir.path() + "/t.jpg"));
}

TEST(SignaturesCommand, ListsDefaultsThenTheChosenFile) {
    auto r = cli("signatures --json");
    ASSERT_EQ(r.rc, 0) << r.err;
    auto rows = jsonLines(r.out);
    ASSERT_FALSE(rows.empty());
    // The listing starts with the default jpg definition.
    EXPECT_EQ(rows[0]["extension"], "jpg");
    EXPECT_EQ(rows[0]["start"], "0xFF,0xD8,0xFF");
    EXPECT_EQ(rows[0]["source"], "default");
}

}  // namespace
