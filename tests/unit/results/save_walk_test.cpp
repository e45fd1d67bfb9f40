/*
 * Tests for SaveWalk and the name helpers makeSafeName and numberedName. Each SaveWalk test builds
 * a FakeReader tree and saves it into a temporary folder, then reads the real files back with
 * slurp, contents and listing. The tests cover name collisions, hostile names, per-file failures,
 * cycles, stopping, writer threads, file times and condition filtering. Results are compared
 * between the calling thread alone and writer threads. Some tests change process-wide state (HOME,
 * the file size limit, the SIGXFSZ handler) and restore it after the save.
 */
#include "results/save_walk.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>

#include "fake_reader.h"
#include "support/fixtures.h"

namespace mudlark {
namespace {

namespace fs = std::filesystem;
using test::FakeReader;
using test::RecordingObserver;
using test::TempDir;

// A missing file gives an empty string, so a check against content also proves the file is there.
std::string slurp(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// Every file below `dir` with its content, by relative path.
std::map<std::string, std::string> contents(const fs::path& dir) {
    std::map<std::string, std::string> out;
    for (auto& e : fs::recursive_directory_iterator(dir))
        out[fs::relative(e.path(), dir).string()] = e.is_directory() ? "/" : slurp(e.path());
    return out;
}

// Every path below `dir`, relative, sorted.
std::set<std::string> listing(const fs::path& dir) {
    std::set<std::string> out;
    for (auto& e : fs::recursive_directory_iterator(dir))
        out.insert(fs::relative(e.path(), dir).string() + (e.is_directory() ? "/" : ""));
    return out;
}

TEST(SafeNames, HostileNamesBecomeSingleSafeComponents) {
    const std::string longStem(300, 'a');
    // A long name of 3-byte characters must not be cut inside a character.
    std::string longUtf8;
    for (int i = 0; i < 100; ++i) longUtf8 += "\xE2\x82\xAC";  // U+20AC
    struct Case {
        std::string in, out;
    } cases[] = {
        {"a.txt", "a.txt"},
        {"", "_"},
        {".", "_."},
        {"..", "_.."},
        {"../x", ".._x"},
        {"a/b/c", "a_b_c"},
        {std::string("nul\0in", 6), "nul_in"},
        {"...", "..."},
        {".hidden", ".hidden"},
    };
    // Expected: "/" and NUL become "_"; an empty name becomes "_"; "." and ".." gain a leading
    // "_"; "..." and ".hidden" pass unchanged.
    for (const auto& c : cases) EXPECT_EQ(makeSafeName(c.in), c.out) << c.in;

    // A 300-byte stem plus ".jpeg" is 305 bytes, cut to 255 with the extension kept, leaving a
    // 250-byte stem.
    std::string cut = makeSafeName(longStem + ".jpeg");
    EXPECT_EQ(cut.size(), 255u);
    EXPECT_EQ(cut.substr(cut.size() - 5), ".jpeg");

    std::string u = makeSafeName(longUtf8 + ".txt");
    EXPECT_LE(u.size(), 255u);
    EXPECT_EQ(u.substr(u.size() - 4), ".txt");
    // Each character is 3 bytes, so a clean cut leaves a stem length divisible by 3.
    EXPECT_EQ((u.size() - 4) % 3, 0u) << "cut inside a UTF-8 sequence";
}

TEST(SafeNames, NumberedNamesGoBeforeTheExtensionAndStayShort) {
    // The number goes before the last extension. A leading-dot name counts as having no extension,
    // and with false the number follows the whole name.
    EXPECT_EQ(numberedName("a.txt", 1), "a (1).txt");
    EXPECT_EQ(numberedName("archive.tar.gz", 2), "archive.tar (2).gz");
    EXPECT_EQ(numberedName("README", 3), "README (3)");
    EXPECT_EQ(numberedName(".bashrc", 1), ".bashrc (1)");
    EXPECT_EQ(numberedName("photos.2019", 1, false), "photos.2019 (1)");
    // The safe name is already 255 bytes. Adding " (12)" shortens the stem, so the result stays at
    // 255 and ends " (12).doc".
    std::string n = numberedName(makeSafeName(std::string(300, 'b') + ".doc"), 12);
    EXPECT_EQ(n.size(), 255u);
    EXPECT_EQ(n.substr(n.size() - 9), " (12).doc");
}

TEST(SaveWalk, SavesContentsWithFoldersAndTexts) {
    FakeReader r;
    NodeId docs = r.folder(0, "Docs");
    NodeId sub = r.folder(docs, "Sub");
    r.file(docs, "a.txt", std::string(2100, 'a'));
    r.file(sub, "b.bin", "bbb");
    r.file(0, "top.txt", "top");
    RecordingObserver obs;
    ScanControl control;
    TempDir out;
    SaveWalk walk(r, obs, control);
    std::vector<std::string> sizeTexts;
    walk.onSizeText = [&](const std::string& t) { sizeTexts.push_back(t); };

    // Counts files anywhere below Docs: a.txt and Sub/b.bin, but not top.txt.
    EXPECT_EQ(walk.countFiles(docs), 2u);
    walk.saveFolder(docs, out.path());

    // The folder's contents, not the folder itself.
    EXPECT_EQ(listing(out.path()), (std::set<std::string>{"Sub/", "Sub/b.bin", "a.txt"}));
    EXPECT_EQ(slurp(fs::path(out.path()) / "Sub/b.bin"), "bbb");
    const SaveSummary& s = walk.summary();
    EXPECT_EQ(s.filesWritten, 2u);
    // 2100 + 3 bytes.
    EXPECT_EQ(s.bytesWritten, 2103u);
    EXPECT_TRUE(s.clean());
    // The range top is the file count, and the position reaches it once both files are saved.
    EXPECT_EQ(obs.rangeHigh, 2);
    EXPECT_EQ(obs.position, 2);
    auto texts = obs.texts();
    ASSERT_EQ(texts.size(), 2u);
    // Sub was added to Docs before a.txt, so b.bin is saved first.
    EXPECT_EQ(texts[0], "saving File  " + (fs::path(out.path()) / "Sub/b.bin").string());
    // Each file gives a size text then an empty one; 3 bytes shows "0 kb" and 2100 bytes shows "2
    // kb".
    EXPECT_EQ(sizeTexts, (std::vector<std::string>{"File size: 0 kb", "", "File size: 2 kb", ""}));
}

TEST(SaveWalk, DuplicateOutputPathsAllSurviveAndNothingIsOverwritten) {
    FakeReader r;
    NodeId root = 0;
    r.file(root, "a.txt", "first");
    r.add(root, "a.txt", NodeKind::File, "second (deleted)", true);
    r.file(root, "A/B", "slash");  // becomes A_B
    r.file(root, "A_B", "plain");
    NodeId d1 = r.folder(root, "dir");
    NodeId d2 = r.folder(root, "dir");
    r.file(d1, "x", "1");
    r.file(d2, "x", "2");
    r.file(root, "keep.me", "from volume");

    TempDir out;
    {
        // A file already in the output folder, which must never be overwritten.
        std::ofstream pre(fs::path(out.path()) / "keep.me");
        pre << "already here";
    }
    RecordingObserver obs;
    ScanControl control;
    SaveWalk walk(r, obs, control);
    walk.saveFolder(root, out.path());

    fs::path o = out.path();
    EXPECT_EQ(slurp(o / "a.txt"), "first");
    EXPECT_EQ(slurp(o / "a (1).txt"), "second (deleted)");
    EXPECT_EQ(slurp(o / "A_B"), "slash");
    EXPECT_EQ(slurp(o / "A_B (1)"), "plain");
    EXPECT_EQ(slurp(o / "dir/x"), "1");
    EXPECT_EQ(slurp(o / "dir (1)/x"), "2");
    EXPECT_EQ(slurp(o / "keep.me"), "already here");
    EXPECT_EQ(slurp(o / "keep (1).me"), "from volume");
    // Seven files: a.txt, a (1).txt, A_B, A_B (1), dir/x, dir (1)/x and keep (1).me.
    EXPECT_EQ(walk.summary().filesWritten, 7u);
    // Four renames: a.txt, A_B, the folder dir and keep.me; the folder rename counts too.
    EXPECT_EQ(walk.summary().renamed, 4u);
}

TEST(SaveWalk, ThousandsOfOneNameAllSurvive) {
    FakeReader r;
    r.nodes.reserve(1001);
    for (int i = 0; i < 1000; ++i) r.file(0, "same.txt", std::to_string(i));
    TempDir out;
    RecordingObserver obs;
    ScanControl control;
    SaveWalk walk(r, obs, control);
    walk.saveFolder(0, out.path());
    EXPECT_EQ(walk.summary().filesWritten, 1000u);
    EXPECT_EQ(listing(out.path()).size(), 1000u);
    // Numbers follow reader order: the 1000th file gets (999) and holds "999".
    EXPECT_EQ(slurp(fs::path(out.path()) / "same (999).txt"), "999");
}

TEST(SaveWalk, HostileNamesStayInsideTheOutputFolder) {
    FakeReader r;
    NodeId dotdot = r.folder(0, "..");
    r.file(dotdot, "escape.txt", "e");
    r.file(0, "../../etc/passwd", "p");
    r.file(0, "", "empty");
    NodeId dot = r.folder(0, ".");  // a self link: neither created nor entered
    r.file(dot, "never", "n");
    NodeId unnamed = r.folder(0, "");  // entered without a folder of its own
    r.file(unnamed, "inner", "i");
    r.file(0, std::string(400, 'n') + ".png", "long");

    // The output is a subfolder of `parent`, so any escape would show up in parent's listing.
    TempDir parent;
    fs::path o = fs::path(parent.path()) / "out";
    fs::create_directory(o);
    RecordingObserver obs;
    ScanControl control;
    SaveWalk walk(r, obs, control);
    walk.saveFolder(0, o);

    EXPECT_EQ(listing(parent.path()).count("escape.txt"), 0u);
    auto l = listing(o);
    // ".." becomes the folder "_..", the slashed name is flattened, and "" becomes "_". The "."
    // folder is skipped, while the unnamed folder's "inner" lands at the top. The 400-byte name is
    // cut to 251 + ".png" = 255.
    std::set<std::string> want{"_../", "_../escape.txt", ".._.._etc_passwd",
                               "_",    "inner",          std::string(251, 'n') + ".png"};
    EXPECT_EQ(l, want);
    EXPECT_TRUE(walk.summary().clean());
}

TEST(SaveWalk, FailedFilesLeaveNothingAndTheWalkGoesOn) {
    FakeReader r;
    NodeId bad = r.file(0, "bad.dat", "partial data");
    r.nodes[std::size_t(bad)].fault = FakeReader::Fault::FailAfterPartialWrite;
    NodeId thrower = r.file(0, "full.dat", "zzz");
    r.nodes[std::size_t(thrower)].fault = FakeReader::Fault::Throw;
    NodeId dmg = r.file(0, "half.dat", "12345678");
    r.nodes[std::size_t(dmg)].fault = FakeReader::Fault::Damaged;
    NodeId badclus = r.file(0, "$BadClus", "b");
    r.nodes[std::size_t(badclus)].fault = FakeReader::Fault::Skip;
    r.file(0, "good.dat", "good");

    TempDir out;
    RecordingObserver obs;
    ScanControl control;
    SaveWalk walk(r, obs, control);
    std::vector<SaveResult::Status> seen;
    walk.onFile = [&](const SavedFile& f) { seen.push_back(f.result.status); };
    walk.saveFolder(0, out.path());

    fs::path o = out.path();
    EXPECT_FALSE(fs::exists(o / "bad.dat"));
    EXPECT_FALSE(fs::exists(o / "full.dat"));
    EXPECT_FALSE(fs::exists(o / "$BadClus"));
    EXPECT_EQ(slurp(o / "half.dat"), "1234");
    EXPECT_EQ(slurp(o / "good.dat"), "good");
    const SaveSummary& s = walk.summary();
    ASSERT_EQ(s.failures.size(), 2u);
    // Failures are listed in reader order.
    EXPECT_EQ(s.failures[0].reason, "read error at sector 7");
    EXPECT_EQ(s.failures[1].reason, "Disk full while accessing file.");
    ASSERT_EQ(s.damaged.size(), 1u);
    EXPECT_EQ(s.damaged[0].reason, "runs beyond the volume");
    // half.dat and good.dat: 4 + 4 bytes.
    EXPECT_EQ(s.filesWritten, 2u);
    EXPECT_EQ(s.bytesWritten, 8u);
    EXPECT_EQ(s.skipped, 1u);
    // All five files are handled, and onFile hears each of them, skipped ones included.
    EXPECT_EQ(s.handled, 5u);
    EXPECT_EQ(seen.size(), 5u);
}

TEST(SaveWalk, FolderCycleEndsAndStopKeepsWhatWasWritten) {
    FakeReader r;
    NodeId a = r.folder(0, "A");
    NodeId b = r.folder(a, "B");
    r.file(b, "f", "f");
    // A holds B and itself, and B holds f and A again. Only the first A and its B are expected on
    // disk, and the file is counted once.
    r.nodes[std::size_t(b)].kids.push_back(a);  // B lists A again
    r.nodes[std::size_t(a)].kids.push_back(a);  // and A itself
    TempDir out;
    RecordingObserver obs;
    ScanControl control;
    SaveWalk walk(r, obs, control);
    EXPECT_EQ(walk.countFiles(0), 1u);
    walk.saveFolder(0, out.path());
    EXPECT_EQ(listing(out.path()), (std::set<std::string>{"A/", "A/B/", "A/B/f"}));

    // Stop from inside the walk. On the calling thread alone nothing is written after the
    // file that asked; with writer threads, files already handed to a writer may still be
    // written, the rest are left out, and what is reported is exactly what is on disk.
    FakeReader many;
    many.nodes.reserve(2001);
    for (int i = 0; i < 2000; ++i) many.file(0, std::string("f").append(std::to_string(i)), "x");
    // 0 means the calling thread alone; 3 starts writer threads.
    for (unsigned threads : {0u, 3u}) {
        TempDir out2;
        // `control` is shared with the earlier walk and across both passes, so a stop left set
        // would end the next save at once.
        SaveWalk walk2(many, obs, control);
        walk2.setWriterThreads(threads);
        std::uint64_t reported = 0;
        walk2.onFile = [&](const SavedFile& f) {
            ++reported;
            EXPECT_TRUE(fs::exists(f.output)) << f.output;
            // The stop is asked for from the first file reported.
            control.requestStop();
        };
        walk2.saveFolder(0, out2.path());
        const SaveSummary& s = walk2.summary();
        EXPECT_TRUE(s.stopped);
        if (threads == 0) {
            EXPECT_EQ(s.filesWritten, 1u);
        }
        EXPECT_LT(s.filesWritten, 2000u) << threads;
        EXPECT_EQ(listing(out2.path()).size(), s.filesWritten) << threads;
        EXPECT_EQ(reported, s.filesWritten);
        EXPECT_EQ(s.handled, s.filesWritten);
        EXPECT_FALSE(control.stopping()) << "a stop must not carry over to the next operation";
    }
}

TEST(SaveWalk, FilesOfAFolderThatCannotBeCreatedFailWithTheirPaths) {
    // The output folder sits so deep that "f" and "last.txt" fit below it but the long
    // folder name does not (ENAMETOOLONG): that folder and everything below it fail with
    // their paths, and the walk goes on.
    const std::string lost = "Lost" + std::string(200, 'x');
    FakeReader r;
    r.file(0, "f", "1");
    NodeId d = r.folder(0, lost);
    NodeId deeper = r.folder(d, "Deeper");
    r.file(deeper, "a.txt", "a");
    r.file(0, "last.txt", "2");
    TempDir parent;
    fs::path o = parent.path();
    while (o.string().size() < 3750) o /= std::string(200, 'd');
    // Pads to exactly 4000 bytes; the 1 makes room for the separator that /= inserts.
    o /= std::string(4000 - o.string().size() - 1, 'e');
    ASSERT_EQ(o.string().size(), 4000u);
    fs::create_directories(o);
    RecordingObserver obs;
    ScanControl control;
    SaveWalk walk(r, obs, control);
    walk.saveFolder(0, o);
    const SaveSummary& s = walk.summary();
    // Three files reached: f, a.txt (failed with its folder) and last.txt; f and last.txt are
    // written.
    EXPECT_EQ(s.handled, 3u);
    EXPECT_EQ(s.filesWritten, 2u);
    EXPECT_EQ(slurp(o / "last.txt"), "2");
    ASSERT_EQ(s.failures.size(), 2u);
    EXPECT_EQ(s.failures[0].path, (o / lost).string());
    EXPECT_EQ(s.failures[1].path, (o / lost / "Deeper/a.txt").string());
    EXPECT_EQ(s.failures[1].reason, "its folder could not be created");
}

TEST(SaveWalk, SingleFileAndUncreatableFolder) {
    FakeReader r;
    NodeId f = r.file(0, "one.txt", "1");
    NodeId d = r.folder(0, "d");
    r.file(d, "in.txt", "2");
    TempDir out;
    RecordingObserver obs;
    ScanControl control;
    SaveWalk walk(r, obs, control);
    walk.saveSingleFile(f, out.path());
    // The second save of the same file collides and gets " (1)".
    walk.saveSingleFile(f, out.path());
    EXPECT_EQ(slurp(fs::path(out.path()) / "one.txt"), "1");
    EXPECT_EQ(slurp(fs::path(out.path()) / "one (1).txt"), "1");

    // No output folder chosen: the home folder.
    const char* oldHome = std::getenv("HOME");
    std::string savedHome = oldHome ? oldHome : "";
    TempDir home;
    ::setenv("HOME", home.path().c_str(), 1);
    walk.saveSingleFile(f, "");
    if (oldHome) ::setenv("HOME", savedHome.c_str(), 1);
    EXPECT_EQ(slurp(fs::path(home.path()) / "one.txt"), "1");

    // An output folder that is not a folder is a failure, not a crash.
    SaveWalk walk2(r, obs, control);
    // The target is the file saved above, not a folder: one failure and nothing written.
    walk2.saveFolder(0, fs::path(out.path()) / "one.txt");
    EXPECT_EQ(walk2.summary().failures.size(), 1u);
    EXPECT_EQ(walk2.summary().filesWritten, 0u);
}

TEST(SaveWalk, WriterThreadsGiveEveryCollisionTheSameUniqueName) {
    // Colliding names everywhere: many of one name per folder, names that look numbered,
    // a folder and files of one name, a nameless folder whose files land beside its
    // parent's, a name already in the output folder, and large files (streamed on the
    // walk's thread) between small ones (written by the writers). Every file must get its
    // own output, and the names must be those of the single-threaded walk.
    FakeReader r;
    r.nodes.reserve(2000);
    int serial = 0;
    // Each call makes one unique content: "#" + serial + "#", padded with 'z' to `size`. The first
    // call, data(100), gives "#0#" and 97 'z'. Since every file takes exactly one call, `serial`
    // ends as the file count.
    auto data = [&](std::size_t size) {
        std::string d("#");
        d.append(std::to_string(serial++)).push_back('#');
        d.resize(std::max(size, d.size()), 'z');
        return d;
    };
    for (int dir = 0; dir < 3; ++dir) {
        // The third folder is named "same.txt", colliding with the top-level files of that name.
        NodeId d = r.folder(0, dir == 2 ? "same.txt" : "dir");
        NodeId unnamed = r.folder(d, "");
        for (int i = 0; i < 60; ++i) {
            // i = 7, 27 and 47 make 3 MiB files, which are streamed; the rest are small.
            r.file(d, "same.txt", data(i % 20 == 7 ? (3u << 20) : 100));
            if (i % 10 == 0) r.file(d, "same (2).txt", data(10));
            if (i % 15 == 0) r.file(unnamed, "same.txt", data(10));
        }
        r.folder(d, "same.txt");
    }
    for (int i = 0; i < 5; ++i) r.file(0, "same.txt", data(50));
    r.file(0, "keep.me", data(5));

    auto save = [&](unsigned threads, const fs::path& out, std::vector<std::string>& order) {
        { std::ofstream(out / "keep.me") << "already here"; }
        RecordingObserver obs;
        ScanControl control;
        SaveWalk walk(r, obs, control);
        walk.setWriterThreads(threads);
        walk.onFile = [&](const SavedFile& f) {
            order.push_back(fs::relative(f.output, out).string());
        };
        walk.saveFolder(0, out);
        EXPECT_TRUE(walk.summary().clean());
        EXPECT_EQ(walk.summary().filesWritten, std::uint64_t(serial));
        return walk.summary().renamed;
    };
    TempDir one, many;
    std::vector<std::string> orderOne, orderMany;
    const auto renamedOne = save(0, one.path(), orderOne);
    const auto renamedMany = save(3, many.path(), orderMany);

    auto got = contents(many.path());
    EXPECT_EQ(got, contents(one.path()));
    EXPECT_EQ(orderMany, orderOne);
    EXPECT_EQ(renamedMany, renamedOne);
    std::set<std::string> distinct;
    for (auto& [path, content] : got)
        if (content != "/") distinct.insert(content);
    // Plus one for the pre-existing "already here", which must survive alongside every saved
    // content.
    EXPECT_EQ(distinct.size(), std::size_t(serial) + 1) << "a file was overwritten";
    EXPECT_EQ(got["keep.me"], "already here");
}

TEST(SaveWalk, AWriteThatFailsInAWriterFailsThatFileOnly) {
    // The file size limit makes writes past 64 KiB fail (EFBIG): the 200 KiB file (written
    // by a writer thread) and the 3 MiB one (streamed) fail, are removed and counted with
    // their reasons; the files around them are written.
    FakeReader r;
    r.file(0, "a.txt", "aaa");
    r.file(0, "big.bin", std::string(200 << 10, 'b'));
    r.file(0, "huge.bin", std::string(3 << 20, 'h'));
    for (int i = 0; i < 50; ++i)
        r.file(0, std::string("s").append(std::to_string(i)), std::to_string(i));
    TempDir out;
    RecordingObserver obs;
    ScanControl control;
    SaveWalk walk(r, obs, control);
    walk.setWriterThreads(3);
    std::map<std::string, SaveResult::Status> status;
    walk.onFile = [&](const SavedFile& f) {
        status[f.output.filename().string()] = f.result.status;
    };

    // Saves the current limit and sets the soft limit to 64 KiB. SIGXFSZ is ignored, so an
    // oversized write fails with EFBIG instead of ending the process. Both are restored right
    // after the save.
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit small = old;
    small.rlim_cur = 64 << 10;
    auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    walk.saveFolder(0, out.path());
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldSignal);

    const fs::path o = out.path();
    const SaveSummary& s = walk.summary();
    ASSERT_EQ(s.failures.size(), 2u);
    EXPECT_EQ(s.failures[0].path, (o / "big.bin").string());
    EXPECT_EQ(s.failures[0].reason, "write failed: File too large");
    EXPECT_EQ(s.failures[1].path, (o / "huge.bin").string());
    // Only the prefix of the streamed file's reason is checked.
    EXPECT_EQ(s.failures[1].reason.rfind("write failed", 0), 0u) << s.failures[1].reason;
    EXPECT_FALSE(fs::exists(o / "big.bin"));
    EXPECT_FALSE(fs::exists(o / "huge.bin"));
    // 53 files in all (a.txt, big.bin, huge.bin and 50 small ones); only the two large ones fail.
    EXPECT_EQ(s.filesWritten, 51u);
    EXPECT_EQ(s.handled, 53u);
    EXPECT_EQ(status["big.bin"], SaveResult::Status::Failed);
    EXPECT_EQ(status["s49"], SaveResult::Status::Ok);
    EXPECT_EQ(slurp(o / "a.txt"), "aaa");
    EXPECT_EQ(slurp(o / "s49"), "49");
}

TEST(SaveWalk, FilesAndFoldersGetTheirTimesFolderTimesLast) {
    FakeReader r;
    NodeId d = r.folder(0, "D");
    NodeId sub = r.folder(d, "Sub");
    NodeId small = r.file(sub, "small.txt", "s");
    NodeId big = r.file(d, "big.bin", std::string(2 << 20, 'b'));
    r.file(d, "later.txt", "written after Sub was finished");
    // Accessed is modified plus 7 seconds, and modified carries 500 ns; the check below expects
    // both exactly.
    auto at = [](std::int64_t sec) {
        FileTimes t;
        t.accessed = Timestamp{sec + 7, 0};
        t.modified = Timestamp{sec, 500};
        return t;
    };
    // later.txt has no times set. It is written into D after Sub, so D's expected time also shows
    // that folder times are applied after their contents.
    r.times[d] = at(1000000000);
    r.times[sub] = at(1100000000);
    r.times[small] = at(1200000000);
    r.times[big] = at(1300000000);
    TempDir out;
    RecordingObserver obs;
    ScanControl control;
    SaveWalk walk(r, obs, control);
    walk.saveFolder(0, out.path());
    const fs::path o = out.path();
    struct Case {
        fs::path path;
        std::int64_t sec;
    } cases[] = {{o / "D", 1000000000},
                 {o / "D/Sub", 1100000000},
                 {o / "D/Sub/small.txt", 1200000000},
                 {o / "D/big.bin", 1300000000}};
    for (const auto& c : cases) {
        struct stat st;
        ASSERT_EQ(::lstat(c.path.c_str(), &st), 0) << c.path;
        EXPECT_EQ(st.st_mtim.tv_sec, c.sec) << c.path;
        EXPECT_EQ(st.st_mtim.tv_nsec, 500) << c.path;
        EXPECT_EQ(st.st_atim.tv_sec, c.sec + 7) << c.path;
    }
}

// Every file gets a condition: the reader's, made damaged by a read that meets errors; a file
// with nothing to read is reported and never written as an empty file; the condition filter
// keeps only what was asked for, dropping what turned out damaged after it was read (small
// files read into memory for the writers and large ones streamed alike).
TEST(SaveWalk, ConditionsAreCountedNoDataWritesNothingAndTheFilterKeepsOnlyWhatWasAsked) {
    FakeReader r;
    const std::string big(2 << 20, 'b');  // streamed, not buffered
    const NodeId intact = r.file(0, "intact.txt", "live");
    const NodeId empty = r.add(0, "empty.txt", NodeKind::File, "", true);
    const NodeId smallBad = r.add(0, "small.txt", NodeKind::File, "recovered but unreadable", true);
    const NodeId bigBad = r.add(0, "big.bin", NodeKind::File, big, true);
    const NodeId reused = r.add(0, "reused.txt", NodeKind::File, "other bytes", true);
    // Nodes without an entry here take the reader's default condition.
    r.conditions = {{empty, Condition::NoData},
                    {smallBad, Condition::Recovered},
                    {bigBad, Condition::Recovered},
                    {reused, Condition::Overwritten}};
    // The Damaged fault makes readFile return Damaged with half the data, so these two files are
    // counted as Damaged, not Recovered.
    r.nodes[std::size_t(smallBad)].fault = FakeReader::Fault::Damaged;
    r.nodes[std::size_t(bigBad)].fault = FakeReader::Fault::Damaged;
    const auto c = [](Condition x) { return std::size_t(x); };
    for (unsigned threads : {0u, 3u}) {
        SCOPED_TRACE(threads);
        {
            TempDir out;
            RecordingObserver obs;
            ScanControl control;
            SaveWalk walk(r, obs, control);
            walk.setWriterThreads(threads);
            std::map<NodeId, SavedFile> seen;
            walk.onFile = [&](const SavedFile& f) { seen[f.node] = f; };
            walk.saveFolder(0, out.path());
            // empty.txt has no data and is left out; the damaged files are still written.
            EXPECT_EQ(listing(out.path()),
                      (std::set<std::string>{"intact.txt", "small.txt", "big.bin", "reused.txt"}));
            const SaveSummary& s = walk.summary();
            EXPECT_EQ(s.conditions[c(Condition::Intact)], 1u);
            EXPECT_EQ(s.conditions[c(Condition::Recovered)], 0u);
            EXPECT_EQ(s.conditions[c(Condition::Damaged)], 2u);
            EXPECT_EQ(s.conditions[c(Condition::Overwritten)], 1u);
            EXPECT_EQ(s.conditions[c(Condition::NoData)], 1u);
            ASSERT_EQ(s.noData.size(), 1u);
            EXPECT_EQ(s.noData[0].reason, "told: no data");
            ASSERT_EQ(s.overwritten.size(), 1u);
            EXPECT_EQ(seen[empty].result.status, SaveResult::Status::Skipped);
            EXPECT_EQ(seen[empty].condition, Condition::NoData);
            EXPECT_EQ(seen[smallBad].condition, Condition::Damaged);
            EXPECT_EQ(seen[smallBad].conditionWhy, "runs beyond the volume");
            EXPECT_EQ(seen[reused].condition, Condition::Overwritten);
            EXPECT_EQ(seen[intact].condition, Condition::Intact);
        }
        {
            TempDir out;
            RecordingObserver obs;
            ScanControl control;
            SaveWalk walk(r, obs, control);
            walk.setWriterThreads(threads);
            // One bit per Condition value; only Intact and Recovered pass.
            walk.setConditionFilter(1u << int(Condition::Intact) | 1u << int(Condition::Recovered));
            walk.saveFolder(0, out.path());
            // The two recovered files turned out damaged while read: dropped, nothing left.
            EXPECT_EQ(listing(out.path()), (std::set<std::string>{"intact.txt"}));
            // Filtered out: empty.txt (NoData), reused.txt (Overwritten) and the two files that
            // turned out damaged when read.
            EXPECT_EQ(walk.summary().filteredOut, 4u);
            EXPECT_EQ(walk.summary().filesWritten, 1u);
            // All five files advance the progress position, including the filtered ones.
            EXPECT_EQ(obs.position, 5);
        }
    }
}

}  // namespace
}  // namespace mudlark
