// mudlark-cli ls, recover and search end to end, on images made by the standard tools.
#include <sys/stat.h>

#include <cctype>
#include <fstream>
#include <set>
#include <sstream>

#include "cli_test.h"

namespace {

// Lists every entry below dir by its relative path, with a trailing "/" on folders; a folder Sub
// holding b.bin gives {"Sub/", "Sub/b.bin"}.
std::set<std::string> tree(const fs::path& dir) {
    std::set<std::string> out;
    for (auto& e : fs::recursive_directory_iterator(dir))
        out.insert(fs::relative(e.path(), dir).string() + (e.is_directory() ? "/" : ""));
    return out;
}

class ResultsFat : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!haveTool("mkfs.fat") || !haveTool("mcopy")) GTEST_SKIP() << "needs mkfs.fat, mtools";
        image = fixtureImage("results_fat.sh", "results_fat.img");
        ASSERT_FALSE(image.empty());
        // A missing or broken FAT32 reader fails here rather than skipping.
        CliResult probe = cli("ls " + quote(image));
        ASSERT_EQ(probe.rc, 0) << probe.err;
    }
    std::string image;
};

TEST_F(ResultsFat, LsListsTheTreeWithJsonKeysAndRestoredRecycleNames) {
    CliResult top = cli("ls " + quote(image));
    // The leading space and trailing newline match /Docs as a whole path column, not as a prefix
    // of a deeper path.
    EXPECT_NE(top.out.find(" /Docs\n"), std::string::npos) << top.out;
    EXPECT_EQ(top.out.find("/Docs/a.txt"), std::string::npos) << "not recursive without -r";

    CliResult r = cli("ls -r --json " + quote(image));
    ASSERT_EQ(r.rc, 0) << r.err;
    std::map<std::string, nlohmann::json> byPath;
    for (auto& j : jsonLines(r.out)) {
        // Every JSON row, files and folders alike, must carry all nine keys.
        for (const char* key : {"path", "folder", "deleted", "size", "sizeText", "created",
                                "modified", "accessed", "attributes"})
            EXPECT_TRUE(j.contains(key)) << key << " in " << j.dump();
        std::string p = j["path"];
        byPath[p] = j;
    }
    ASSERT_TRUE(byPath.count("/Docs/a.txt")) << r.out;
    EXPECT_EQ(byPath["/Docs/a.txt"]["size"], 1492);
    EXPECT_EQ(byPath["/Docs/a.txt"]["modified"], "2021-03-04T05:06:08Z");
    EXPECT_EQ(byPath["/Docs/Sub"]["folder"], true);
    EXPECT_TRUE(byPath.count("/Photos/2019/photo.jpeg"));
    EXPECT_TRUE(byPath.count("/$RECYCLE.BIN/report.txt")) << "the $R file gets its old name";
    EXPECT_FALSE(byPath.count("/$RECYCLE.BIN/$RABC123.txt"));
    // The deleted Gone.txt keeps its long name.
    ASSERT_TRUE(byPath.count("/Gone.txt")) << r.out;
    EXPECT_EQ(byPath["/Gone.txt"]["deleted"], true);
    // Keys in the documented order.
    const std::string firstLine = r.out.substr(0, r.out.find('\n'));
    std::size_t at = 0;
    for (const char* key : {"path", "folder", "deleted", "size", "sizeText", "created", "modified",
                            "accessed", "attributes"}) {
        // Each key is searched from just after the previous match, so a key printed only before
        // the one checked last is not found and the assertion fails.
        const std::size_t k = firstLine.find(std::string("\"") + key + "\":", at);
        ASSERT_NE(k, std::string::npos) << key << " in " << firstLine;
        at = k + 1;
    }

    // --path lists the contents of one folder instead of the volume root.
    CliResult sub = cli("ls --path /Docs/Sub " + quote(image));
    EXPECT_EQ(sub.rc, 0);
    EXPECT_NE(sub.out.find("/Docs/Sub/b.bin"), std::string::npos) << sub.out;
    // A path absent from the volume gives a nonzero status and "no such path" on stderr.
    CliResult missing = cli("ls --path /Nope " + quote(image));
    EXPECT_NE(missing.rc, 0);
    EXPECT_NE(missing.err.find("no such path"), std::string::npos);
}

TEST_F(ResultsFat, RecoverWritesEverythingSafelyAndReportsASummary) {
    TempDir out;
    fs::path o = fs::path(out.path()) / "restored";
    // A folder Docs and a file Gone.keep already exist in the output folder before recovery, to
    // check that nothing present is overwritten.
    fs::create_directories(o / "Docs");
    { std::ofstream(o / "Gone.keep") << "x"; }
    CliResult r = cli("recover " + quote(image) + " --out " + quote(o.string()));
    EXPECT_EQ(r.rc, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("files written: "), std::string::npos) << r.out;
    // The JSON summary in RecoverNamedPathsAndJson reports the same fact as creationTimesRestored
    // false.
    EXPECT_NE(r.out.find("Linux cannot set a creation time"), std::string::npos);

    // Contents byte for byte as mtools reads them.
    TempDir ref;
    // The reference copy is made with mtools from the same image: -s copies folders recursively
    // and MTOOLS_SKIP_CHECK=1 turns off its consistency checks.
    ASSERT_EQ(runCommand("MTOOLS_SKIP_CHECK=1 mcopy -s -n -i " + quote(image) +
                         " ::/Docs ::/Photos " + quote(ref.path()) + " 2>&1"),
              0);
    // The pre-existing folder "Docs" is kept; the volume's Docs becomes "Docs (1)".
    EXPECT_TRUE(fs::is_directory(o / "Docs (1)"));
    // The pre-existing Docs stays empty: nothing from the volume is merged into it.
    EXPECT_TRUE(fs::is_empty(o / "Docs"));
    EXPECT_EQ(slurp(o / "Docs (1)/a.txt"), slurp(fs::path(ref.path()) / "Docs/a.txt"));
    EXPECT_EQ(slurp(o / "Docs (1)/Sub/b.bin"), slurp(fs::path(ref.path()) / "Docs/Sub/b.bin"));
    // 14000 bytes, matching the "bytes" of the first JSON line in RecoverNamedPathsAndJson.
    EXPECT_EQ(fs::file_size(o / "Docs (1)/Sub/b.bin"), 14000u);
    EXPECT_TRUE(fs::exists(o / "Docs (1)/empty.txt"));
    EXPECT_EQ(fs::file_size(o / "Docs (1)/empty.txt"), 0u);
    EXPECT_EQ(slurp(o / "Photos/2019/photo.jpeg"),
              slurp(fs::path(ref.path()) / "Photos/2019/photo.jpeg"));
    struct stat st {};
    ASSERT_EQ(::stat((o / "Docs (1)/a.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1614834368) << "2021-03-04 05:06:08 UTC";

    // Two entries of one name both survive; a "/" in a name stays inside the folder.
    EXPECT_EQ((std::set<std::string>{slurp(o / "Dup/DUPA.TXT"), slurp(o / "Dup/DUPA (1).TXT")}),
              (std::set<std::string>{"first of two\n", "second of two\n"}));
    EXPECT_EQ(slurp(o / "Dup/SL_SHXX.TXT"), "slash\n");
    EXPECT_EQ(slurp(o / "$RECYCLE.BIN/report.txt"), "report body\n");
    EXPECT_EQ(slurp(o / "Gone.keep"), "x");
    // tree gives paths relative to the temporary folder, so each must begin with "restored".
    for (const auto& p : tree(out.path()))
        EXPECT_EQ(p.rfind("restored", 0), 0u) << p << " written outside the output folder";
}

TEST_F(ResultsFat, RecoverNamedPathsAndJson) {
    TempDir out;
    // Two existing paths and one missing path are named; the missing one fails the run but the
    // other two are still written.
    CliResult r = cli("recover --json " + quote(image) + " --out " + quote(out.path()) +
                      " /Docs/Sub /Photos/2019/a.jpg /Nope");
    EXPECT_EQ(r.rc, 2) << "a named path that does not exist is an error";
    EXPECT_NE(r.err.find("no such path in the result tree: /Nope"), std::string::npos);
    // Named items are written at the top of the output folder without their parent folders: b.bin
    // from /Docs/Sub and a.jpg, with no "Sub/" entry.
    EXPECT_EQ(tree(out.path()), (std::set<std::string>{"a.jpg", "b.bin"}));
    auto lines = jsonLines(r.out);
    // One line per written file plus the summary line; /Nope adds nothing to stdout.
    ASSERT_EQ(lines.size(), 3u) << r.out;
    EXPECT_EQ(lines[0]["status"], "ok");
    EXPECT_EQ(lines[0]["bytes"], 14000);
    EXPECT_EQ(lines.back()["summary"], true);
    EXPECT_EQ(lines.back()["filesWritten"], 2);
    // Summary bytes 14012 minus b.bin's 14000 leaves 12 bytes for a.jpg.
    EXPECT_EQ(lines.back()["bytes"], 14012);
    EXPECT_EQ(lines.back()["creationTimesRestored"], false);
}

TEST_F(ResultsFat, SearchPatterns) {
    // The pattern is a regular expression, so jpg|png matches either substring anywhere in the
    // path.
    CliResult r = cli("search " + quote(image) + " 'jpg|png'");
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_NE(r.out.find("/Photos/2019/a.jpg\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("/Photos/2019/B.png\n"), std::string::npos);
    EXPECT_EQ(r.out.find("photo.jpeg"), std::string::npos) << "jpeg does not contain jpg";
    EXPECT_EQ(r.out.find("C.JPG"), std::string::npos) << "case-sensitive";

    CliResult j = cli("search --json " + quote(image) + " 'report\\.txt$'");
    auto lines = jsonLines(j.out);
    ASSERT_EQ(lines.size(), 1u) << j.out;
    EXPECT_EQ(lines[0]["path"], "/$RECYCLE.BIN/report.txt");

    // A pattern starting with "*" is refused with a message and nothing on stdout.
    CliResult bad = cli("search " + quote(image) + " '*.jpg'");
    EXPECT_NE(bad.rc, 0);
    EXPECT_NE(bad.err.find("such characters are not allowed for search.Try again with different "
                           "pattern."),
              std::string::npos)
        << bad.err;
    EXPECT_TRUE(bad.out.empty());
}

// ---- NTFS, on the images of the NTFS reader's tests (mkntfs + ntfs-3g) ----

bool haveNtfsTools() {
    return haveTool("mkntfs") && haveTool("ntfs-3g");
}

// A 2 MiB copy of a FAT16 volume whose boot sector claims 0x7FFFFFFF sectors (about 1 TiB):
// the advanced sweep reads only what the source holds, ends at once and lists the files there.
TEST(LsFatAdvanced, BootSectorClaimingFarMoreThanTheSourceHolds) {
    if (!haveTool("mkfs.fat") || !haveTool("mcopy")) GTEST_SKIP() << "mkfs.fat / mtools missing";
    TempDir dir;
    const std::string img = dir.path() + "/v.img";
    // Builds an 8 MiB FAT16 volume (-C makes the file from 8192 blocks of 1 KiB) with two copies
    // of a 500-line file, cuts the file to 2 MiB, then patches the boot sector: two zero bytes at
    // offset 19 clear the 16-bit total sector count and four bytes at offset 32 set the 32-bit
    // count to 0x7FFFFFFF.
    ASSERT_EQ(runCommand("set -e; export MTOOLS_SKIP_CHECK=1; cd " + quote(dir.path()) +
                         "; mkfs.fat -F 16 -s 1 -C v.img 8192 >/dev/null; seq 1 500 > a.txt;"
                         " mcopy -i v.img a.txt ::/FIRST.TXT; mcopy -i v.img a.txt ::/SECOND.TXT;"
                         " truncate -s 2M v.img; printf '\\000\\000' | dd of=v.img bs=1 seek=19"
                         " conv=notrunc status=none; printf '\\377\\377\\377\\177' | dd"
                         " of=v.img bs=1 seek=32 conv=notrunc status=none"),
              0);
    std::string out;
    // A hang guard only: the sweep of 2 MiB takes milliseconds.
    const int rc = runCommand("timeout 60 " + std::string(MUDLARK_CLI_PATH) +
                                  " ls -r --json --fs fat16 --mode advanced " + quote(img),
                              &out);
    ASSERT_EQ(rc, 0) << out;
    std::set<std::string> paths;
    for (const auto& j : jsonLines(out)) paths.insert(j["path"].get<std::string>());
    EXPECT_TRUE(paths.count("/FIRST.TXT")) << out;
    EXPECT_TRUE(paths.count("/SECOND.TXT")) << out;
}

// A standard scan that finds nothing says so and points to the advanced mode; the advanced
// scan, which has no further mode to offer, says only that nothing was found.
TEST(LsFatAdvanced, EmptyResultIsSaid) {
    if (!haveTool("mkfs.fat")) GTEST_SKIP() << "mkfs.fat missing";
    TempDir dir;
    const std::string img = dir.path() + "/empty.img";
    // 16384 blocks of 1 KiB make a 16 MiB FAT16 volume with no files.
    ASSERT_EQ(runCommand("mkfs.fat -F 16 -C " + quote(img) + " 16384 >/dev/null"), 0);
    CliResult standard = cli("ls " + quote(img));
    EXPECT_EQ(standard.rc, 0);
    EXPECT_EQ(standard.out, "");
    EXPECT_EQ(standard.err,
              "mudlark-cli: nothing found on this volume; try --mode advanced (it searches the "
              "whole volume for entries)\n");
    CliResult advanced = cli("ls --mode advanced " + quote(img));
    EXPECT_EQ(advanced.err.find("try"), std::string::npos) << advanced.err;
}

// Ctrl-C during a long advanced sweep (a sparse 64 GiB FAT32 volume): the entries found so far
// are listed, the interruption is said on stderr and the exit status is 2.
TEST(LsFatAdvanced, InterruptListsWhatWasFoundSoFar) {
    if (!haveTool("mkfs.fat") || !haveTool("mcopy")) GTEST_SKIP() << "mkfs.fat / mtools missing";
    TempDir dir;
    const std::string img = dir.path() + "/big.img", out = dir.path() + "/out",
                      err = dir.path() + "/err";
    // truncate makes a sparse 64 GiB file, so the FAT32 volume takes little real disk space;
    // EARLY.TXT is the only file written.
    ASSERT_EQ(runCommand("set -e; export MTOOLS_SKIP_CHECK=1; cd " + quote(dir.path()) +
                         "; truncate -s 64G big.img; mkfs.fat -F 32 big.img >/dev/null;"
                         " seq 1 100 > a.txt; mcopy -i big.img a.txt ::/EARLY.TXT"),
              0);
    // Interrupted once it has read past the FATs and the root directory (about 16 MiB in).
    const std::string script =
        std::string(MUDLARK_CLI_PATH) + " ls -r --mode advanced " + quote(img) + " >" + quote(out) +
        " 2>" + quote(err) +
        " & p=$!; n=0; "
        "while [ \"$(awk '/^rchar/ {print $2}' /proc/$p/io 2>/dev/null || echo 0)\" -lt 100000000 ]"
        " && [ $n -lt 600 ]; do sleep 0.05; n=$((n+1)); done; kill -INT $p; wait $p; echo $?";
    std::string rc;
    // The script starts the listing in the background, polls the rchar byte count in
    // /proc/<pid>/io every 0.05 s until it reaches 100000000 or 600 polls (about 30 s) have
    // passed, sends SIGINT and prints the listing's exit status from wait.
    runCommand("bash -c " + quote(script), &rc);
    EXPECT_EQ(rc, "2\n");
    EXPECT_NE(slurp(out).find("/EARLY.TXT"), std::string::npos) << slurp(out);
    EXPECT_NE(slurp(err).find("interrupted"), std::string::npos) << slurp(err);
}

TEST(ResultsNtfs, DataBeyondACutImageIsReportedDamagedWithExitStatus2) {
    if (!haveNtfsTools()) GTEST_SKIP() << "needs mkntfs, ntfs-3g (FUSE), setfattr and iconv";
    std::string image = fixtureImage("ntfs_basic.sh", "ntfs_basic.v2.img");
    ASSERT_FALSE(image.empty());
    TempDir tmp;
    std::string cut = tmp.path() + "/cut.img";
    // --sparse=always keeps holes so the copy stays small; truncate -s 20M then cuts it to 20 MiB.
    ASSERT_EQ(runCommand("cp --sparse=always " + quote(image) + " " + quote(cut) +
                         " && truncate -s 20M " + quote(cut)),
              0);
    CliResult r =
        cli("recover --json " + quote(cut) + " --out " + quote(tmp.path() + "/out") + " /Data");
    EXPECT_EQ(r.rc, 2) << r.out << r.err;
    auto lines = jsonLines(r.out);
    ASSERT_FALSE(lines.empty());
    const auto& summary = lines.back();
    // Exactly one damaged entry, with a non-empty reason.
    ASSERT_EQ(summary["damaged"].size(), 1u) << r.out;
    EXPECT_NE(summary["damaged"][0]["path"].get<std::string>().find("frag.bin"), std::string::npos);
    EXPECT_FALSE(summary["damaged"][0]["reason"].get<std::string>().empty());
    bool sawLine = false;
    // The damage is also reported on the file's own JSON line with status "damaged".
    for (const auto& l : lines)
        if (l.contains("status") && l["status"] == "damaged") sawLine = true;
    EXPECT_TRUE(sawLine);
}

TEST(ResultsNtfs, RecycleBinNamesOfBothIndexVersionsInLsRecoverAndSearch) {
    if (!haveNtfsTools()) GTEST_SKIP() << "needs mkntfs, ntfs-3g (FUSE), setfattr and iconv";
    std::string image = fixtureImage("results_ntfs_recycle.sh", "results_ntfs_recycle.img");
    ASSERT_FALSE(image.empty());
    // Single quotes keep the shell from expanding $RECYCLE in the path.
    CliResult ls = cli("ls -r --path '/$RECYCLE.BIN' " + quote(image));
    ASSERT_EQ(ls.rc, 0) << ls.err;
    const std::string bin = "/$RECYCLE.BIN/S-1-5-21-1001/";
    for (const std::string& p :
         {bin + "old.txt", bin + "\u0414\u043e\u043a\u0443\u043c\u0435\u043d\u0442.docx",
          bin + "Old Folder/inner.txt", bin + "$RDDD444.txt"})
        EXPECT_NE(ls.out.find(" " + p + "\n"), std::string::npos) << p << " in\n" << ls.out;
    // $RDDD444.txt is listed under its own name while no entry named $RAAA111 appears.
    EXPECT_EQ(ls.out.find("$RAAA111"), std::string::npos);

    TempDir out;
    // The recycle bin folder's contents land at the top of the output folder.
    CliResult r = cli("recover " + quote(image) + " --out " + quote(out.path()) + " '" + bin + "'");
    EXPECT_EQ(r.rc, 0) << r.out << r.err;
    EXPECT_EQ(slurp(fs::path(out.path()) / "old.txt"), "old body\n");
    EXPECT_EQ(slurp(fs::path(out.path()) / "Old Folder/inner.txt"), "inner body\n");

    // Every listed path starts with "/", so the ^old alternative can only match old.txt if the
    // pattern is tested against the name rather than the full path.
    CliResult s = cli("search " + quote(image) + " '^old|inner'");
    EXPECT_EQ(s.rc, 0);
    EXPECT_NE(s.out.find(bin + "old.txt\n"), std::string::npos) << s.out;
    EXPECT_NE(s.out.find(bin + "Old Folder/inner.txt\n"), std::string::npos) << s.out;
}

}  // namespace
