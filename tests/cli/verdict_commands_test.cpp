// Deleted files on fragmented FAT and exFAT volumes end to end, and the condition every file
// is given: volumes used as cards are (small files written, every other one deleted, the files
// under test written into the gaps and deleted, two new files written over the first of them),
// compared byte for byte with what was written and with The Sleuth Kit's tsk_recover -e.
#include <cstdio>
#include <set>
#include <vector>

#include "cli_test.h"

namespace {

// The bytes tests/fixtures/frag_gen.py writes for NAME: xorshift64* from the 64-bit FNV-1a
// hash of the name, little-endian words cut to SIZE.
std::string gen(const std::string& name, std::uint64_t size) {
    std::uint64_t x = 0xCBF29CE484222325ULL;
    for (unsigned char c : name) x = (x ^ c) * 0x100000001B3ULL;
    if (x == 0) x = 1;
    std::string out;
    out.reserve(std::size_t(size + 8));
    while (out.size() < size) {
        x ^= x >> 12;
        x ^= x << 25;
        x ^= x >> 27;
        const std::uint64_t w = x * 0x2545F4914F6CDD1DULL;
        for (int b = 0; b < 8; ++b) out.push_back(char(std::uint8_t(w >> (8 * b))));
    }
    out.resize(std::size_t(size));
    return out;
}

bool haveToolsFor(const std::string& kind) {
    if (!haveTool("python3")) return false;
    if (kind == "exfat")
        return haveTool("mkfs.exfat") && haveTool("mount.exfat-fuse") && haveTool("losetup");
    return haveTool("mkfs.fat") && haveTool("mcopy");
}

std::string fragImage(const std::string& kind) {
    return fixtureImage("frag_volume.sh", "frag_" + kind + ".img", {kind});
}

// The files the fixture wrote, by name: how many bytes and whether they were deleted.
struct Written {
    std::uint64_t size;
    bool deleted;
};
std::map<std::string, Written> writtenFiles(const std::string& kind) {
    const std::uint64_t cluster = kind == "exfat" ? 4096 : 512;
    std::map<std::string, Written> w;
    char name[32];
    for (int i = 0; i < 120; ++i) {
        std::snprintf(name, sizeof name, "fill_%03d.bin", i);
        w[name] = {std::uint64_t(1 + i % 5) * cluster - std::uint64_t(i * 13 % 300), i % 2 == 1};
    }
    for (int k = 0; k < 45; ++k) {
        std::snprintf(name, sizeof name, "victim_%02d.dat", k);
        w[name] = {std::uint64_t(3 + k * 7 % 25) * cluster - std::uint64_t(k * 37 % 400), true};
    }
    w["reuse_1.dat"] = {4 * cluster - 100, false};
    w["reuse_2.dat"] = {3 * cluster - 7, false};
    return w;
}

struct Tally {
    int victimsListed = 0;
    int victimsExact = 0;
    int wrongButTrusted = 0;  // bytes differ, yet called intact or recovered
    int overwritten = 0;      // victims
    int overwrittenAll = 0;   // every file
    std::set<std::string> trustedNames;
};

class FragmentedVolume : public ::testing::TestWithParam<const char*> {
  protected:
    void SetUp() override {
        kind = GetParam();
        if (!haveToolsFor(kind)) GTEST_SKIP() << "needs the tools to build a " << kind << " volume";
        image = fragImage(kind);
        ASSERT_FALSE(image.empty());
        written = writtenFiles(kind);
    }
    std::string fsOption() const { return kind == "fat12" ? " --fs fat16" : ""; }
    std::string kind, image;
    std::map<std::string, Written> written;
};

// recover --json of the whole volume: every saved file compared with what was written.
TEST_P(FragmentedVolume, DeletedFilesComeBackWholeAndNoWrongFileIsTrusted) {
    TempDir out;
    CliResult r =
        cli("recover --json" + fsOption() + " " + quote(image) + " --out " + quote(out.path()));
    ASSERT_TRUE(r.rc == 0 || r.rc == 2) << r.err;
    Tally t;
    nlohmann::json summary;
    for (const auto& j : jsonLines(r.out)) {
        if (j.contains("summary")) {
            summary = j;
            continue;
        }
        std::string name = fs::path(j["path"].get<std::string>()).filename().string();
        // A deleted 8.3 name lost its first letter.
        if (name.rfind("_ill_", 0) == 0) name[0] = 'f';
        auto w = written.find(name);
        if (w == written.end()) continue;
        const std::string condition = j["condition"];
        const bool exact = slurp(j["path"].get<std::string>()) == gen(name, w->second.size);
        const bool trusted = condition == "intact" || condition == "recovered";
        if (condition == "overwritten") ++t.overwrittenAll;
        if (trusted && !exact) ++t.wrongButTrusted;
        if (trusted) t.trustedNames.insert(name);
        if (!w->second.deleted) {
            EXPECT_EQ(condition, "intact") << name;
        }
        if (name.rfind("victim_", 0) == 0) {
            EXPECT_NE(condition, "intact") << name;
            ++t.victimsListed;
            if (exact) ++t.victimsExact;
            if (condition == "overwritten") ++t.overwritten;
        }
    }
    EXPECT_EQ(t.wrongButTrusted, 0) << kind;
    // Two new files took the first free clusters: the first victims lost their start.
    EXPECT_GE(t.overwritten, 1) << kind;
    EXPECT_GE(t.victimsListed, 43) << kind;
    EXPECT_GE(t.victimsExact, t.victimsListed - t.overwritten) << kind;
    EXPECT_TRUE(t.trustedNames.count("victim_44.dat")) << kind;
    ASSERT_TRUE(summary.is_object()) << r.out;
    std::uint64_t counted = 0;
    for (const auto& [name, n] : summary["conditions"].items()) counted += n.get<std::uint64_t>();
    EXPECT_EQ(counted, summary["filesWritten"].get<std::uint64_t>() +
                           summary["skipped"].get<std::uint64_t>() + summary["failures"].size());
    EXPECT_EQ(summary["conditions"]["overwritten"], t.overwrittenAll + 0u) << kind;
    EXPECT_EQ(summary["overwritten"].size(),
              summary["conditions"]["overwritten"].get<std::size_t>());

    // The Sleuth Kit on the same image: we get every deleted file it gets byte-exact.
    if (!haveTool("tsk_recover")) return;
    TempDir tsk;
    ASSERT_EQ(runCommand("TZ=UTC tsk_recover -e " + quote(image) + " " + quote(tsk.path()) +
                         " >/dev/null 2>&1"),
              0);
    int tskExact = 0;
    for (const auto& [name, w] : written) {
        if (name.rfind("victim_", 0) != 0) continue;
        std::error_code ec;
        if (fs::exists(fs::path(tsk.path()) / name, ec) &&
            slurp((fs::path(tsk.path()) / name).string()) == gen(name, w.size))
            ++tskExact;
    }
    EXPECT_GE(t.victimsExact, tskExact) << kind;
}

// ls gives the same conditions without reading the data, and --condition saves only those.
TEST_P(FragmentedVolume, LsConditionsAndRecoverOfOneCondition) {
    CliResult ls = cli("ls --json" + fsOption() + " " + quote(image));
    ASSERT_EQ(ls.rc, 0) << ls.err;
    auto rows = rowsByPath(ls.out);
    ASSERT_TRUE(rows.count("/fill_000.bin")) << ls.out;
    EXPECT_EQ(rows["/fill_000.bin"]["condition"], "intact");
    EXPECT_EQ(rows["/victim_44.dat"]["condition"], "recovered");
    std::set<std::string> overwritten;
    for (const auto& [path, j] : rows)
        if (j.value("condition", "") == "overwritten") overwritten.insert(path.substr(1));
    EXPECT_FALSE(overwritten.empty());

    CliResult text = cli("ls" + fsOption() + " " + quote(image));
    ASSERT_EQ(text.rc, 0) << text.err;
    EXPECT_NE(text.out.find(" recovered   /victim_44.dat\n"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find(" intact      /fill_000.bin\n"), std::string::npos) << text.out;

    TempDir out;
    CliResult r = cli("recover --json --condition overwritten" + fsOption() + " " + quote(image) +
                      " --out " + quote(out.path()));
    ASSERT_TRUE(r.rc == 0 || r.rc == 2) << r.err;
    std::set<std::string> saved;
    for (const auto& e : fs::directory_iterator(out.path()))
        if (e.is_regular_file()) saved.insert(e.path().filename());
    EXPECT_EQ(saved, overwritten);
}

INSTANTIATE_TEST_SUITE_P(Kinds, FragmentedVolume,
                         ::testing::Values("fat12", "fat16", "fat32", "exfat"));

TEST(ScanModes, AModeTheFileSystemDoesNotTakeIsAnError) {
    if (!haveToolsFor("fat32")) GTEST_SKIP() << "needs mkfs.fat, mtools";
    const std::string image = fragImage("fat32");
    ASSERT_FALSE(image.empty());
    CliResult r = cli("ls --mode deep " + quote(image));
    EXPECT_NE(r.rc, 0);
    EXPECT_NE(
        r.err.find("--mode deep is not offered for FAT32 volumes (modes: standard, advanced)"),
        std::string::npos)
        << r.err;
    EXPECT_TRUE(r.out.empty());
}

TEST(RecoverConditions, AnUnknownConditionIsRefused) {
    CliResult r = cli("recover --condition fine /nonexistent.img --out /tmp/x");
    EXPECT_NE(r.rc, 0);
    EXPECT_NE(r.err.find("not a condition: fine"), std::string::npos) << r.err;
}

}  // namespace
