// What every registered reader must do alike, run on each reader's fixture images: the tree is
// consistent and finite, saved files equal what The Sleuth Kit recovers from the same image,
// a read that fails is reported and the walk goes on, Stop ends the scan, hostile names are
// saved inside the output folder. A new reader joins by adding its fixture to kCases.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>

#include "base/walk_guard.h"
#include "disk/file_read_seek.h"
#include "fs/hfsplus/hfsplus_names.h"
#include "fs/registry.h"
#include "results/save_walk.h"
#include "results/scan_driver.h"
#include "support/faulty_source.h"
#include "support/fixtures.h"

namespace mudlark {
namespace {

namespace fs = std::filesystem;
using test::FaultySource;

struct ContractCase {
    const char* fileSystem;  // as the registry names it
    const char* script;      // tests/fixtures builder
    const char* image;       // cached image name
    const char* tool;        // what the builder needs
    // HFS+: the reader shows names in NFC where tsk_recover writes them as stored
    // (decomposed), and tsk_recover also writes the volume's special files ("$CatalogFile"),
    // which have no catalog record.
    bool nfcNamesAndTskSpecialFiles = false;
};

const ContractCase kCases[] = {
    {"NTFS", "ntfs_basic.sh", "ntfs_basic.img", "mkntfs"},
    {"FAT32", "fat32_image.sh", "fat32.img", "mkfs.fat"},
    {"FAT16", "fat16_image.sh", "fat16.img", "mkfs.fat"},
    {"FAT64", "exfat_image.sh", "exfat_image.img", "mount.exfat-fuse"},
    {"extX", "ext4_contract.sh", "ext4_contract.img", "mke2fs"},
    {"HFS+", "hfsplus_image.sh", "hfsplus_plain.img", "xz", true},
};

std::string caseName(const ::testing::TestParamInfo<ContractCase>& info) {
    std::string n = info.param.fileSystem;
    for (char& c : n)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return n;
}

std::vector<std::uint8_t> fileBytes(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

class ReaderContract : public ::testing::TestWithParam<ContractCase> {
  protected:
    void SetUp() override {
        if (!test::haveTool(GetParam().tool)) GTEST_SKIP() << GetParam().tool << " missing";
        image_ = test::fixtureImage(GetParam().script, GetParam().image);
        ASSERT_FALSE(image_.empty());
        ASSERT_TRUE(file_.open(image_)) << file_.openError();
        faulty_ = std::make_unique<FaultySource>(file_);
        // A registered file system without a reader is a failure here, never a skip.
        reader_ = makeReader(GetParam().fileSystem);
        ASSERT_NE(reader_, nullptr) << "no reader registered for " << GetParam().fileSystem;
        VolumeEntry v;
        v.fileSystem = GetParam().fileSystem;
        v.sizeText = std::to_string(file_.sizeBytes() / 1048576) + "  MB";
        reader_->attach(VolumeView(faulty_.get(), 0), v);
    }
    bool scan(ScanObserver& observer = nullObserver()) {
        ScanControl control;
        return runScan(*reader_, ScanOptions{}, observer, control).ok;
    }
    // Every node below the root, each once.
    std::vector<NodeId> allNodes() {
        std::vector<NodeId> out, stack{reader_->rootNode()}, kids;
        VisitedSet seen;
        seen.insert(std::uint64_t(reader_->rootNode()));
        while (!stack.empty()) {
            const NodeId n = stack.back();
            stack.pop_back();
            kids.clear();
            reader_->children(n, kids);
            EXPECT_EQ(reader_->hasChildren(n), !kids.empty()) << reader_->info(n).name;
            for (NodeId k : kids) {
                EXPECT_TRUE(seen.insert(std::uint64_t(k))) << "node " << k << " reached twice";
                out.push_back(k);
                if (reader_->info(k).isFolder()) stack.push_back(k);
            }
        }
        return out;
    }

    std::string image_;
    FileReadSeek file_;
    std::unique_ptr<FaultySource> faulty_;
    std::unique_ptr<FsReader> reader_;
};

TEST_P(ReaderContract, TreeIsFiniteAndChildrenAgreeWithHasChildren) {
    ASSERT_TRUE(scan()) << reader_->failureText();
    const auto nodes = allNodes();
    std::uint64_t files = 0;
    for (NodeId n : nodes) files += reader_->info(n).kind == NodeKind::File;
    EXPECT_GT(files, 0u);
    EXPECT_LE(reader_->countFiles(reader_->rootNode()), files);
}

TEST_P(ReaderContract, SavedFilesEqualWhatTheSleuthKitRecovers) {
    if (!test::haveTool("tsk_recover")) GTEST_SKIP() << "tsk_recover missing";
    ASSERT_TRUE(scan()) << reader_->failureText();
    test::TempDir dir;
    const fs::path theirs = fs::path(dir.path()) / "tsk", ours = fs::path(dir.path()) / "ours";
    fs::create_directories(theirs);
    fs::create_directories(ours);
    ASSERT_EQ(test::runCommand("TZ=UTC tsk_recover -a " + image_ + " " + theirs.string() +
                               " >/dev/null 2>&1"),
              0);
    ScanControl control;
    SaveWalk walk(*reader_, nullObserver(), control);
    walk.saveFolder(reader_->rootNode(), ours);
    std::size_t compared = 0;
    std::vector<std::string> missing;
    for (const auto& e : fs::recursive_directory_iterator(theirs)) {
        if (!e.is_regular_file()) continue;
        fs::path rel = fs::relative(e.path(), theirs);
        if (GetParam().nfcNamesAndTskSpecialFiles) {
            if (rel.string().rfind('$', 0) == 0) continue;
            rel = hfsplus::utf8ToNfc(rel.string());
        }
        // Deleted entries of the same name may hold the plain name: any numbered copy counts.
        bool found = false, equal = false;
        const std::string stem = rel.stem().string(), ext = rel.extension().string();
        for (int k = 0; k <= 5 && !equal; ++k) {
            fs::path p = ours / rel;
            if (k > 0) p = ours / rel.parent_path() / (stem + " (" + std::to_string(k) + ")" + ext);
            if (!fs::exists(p)) continue;
            found = true;
            equal = fileBytes(p) == fileBytes(e.path());
        }
        if (!found) {
            // The Sleuth Kit cuts long names short: ours holds the whole name.
            bool longer = false;
            if (fs::is_directory(ours / rel.parent_path()))
                for (const auto& o : fs::directory_iterator(ours / rel.parent_path()))
                    longer |= o.path().filename().string().rfind(rel.filename().string(), 0) == 0;
            if (!longer) missing.push_back(rel.string());
            continue;
        }
        ++compared;
        EXPECT_TRUE(equal) << rel << " differs from tsk_recover's copy";
    }
    EXPECT_GT(compared, 10u);
    // The only files missing are those the two tools name differently on purpose: a name
    // holding "../" (tsk_recover follows it out of its folder; ours stays in its folder),
    // recycle-bin files, which ours saves under the names they had before deletion, and what
    // The Sleuth Kit lists that is no file of the volume (exFAT's bitmap and up-case table).
    const std::set<std::string> expected = {"evil1.txt", "$RECYCLE.BIN/$RAB12CD.txt",
                                            "$ALLOC_BITMAP", "$UPCASE_TABLE"};
    for (const std::string& m : missing)
        EXPECT_TRUE(expected.count(m)) << m << " recovered by tsk_recover only";
}

TEST_P(ReaderContract, AFailingReadIsReportedAndTheWalkGoesOn) {
    ASSERT_TRUE(scan()) << reader_->failureText();
    // Find a file with data of its own on the volume, and where its first read goes.
    NodeId victim = kNoNode;
    std::vector<std::uint8_t> bytes;
    std::pair<std::uint64_t, std::uint64_t> range{};
    for (NodeId n : allNodes()) {
        const NodeInfo i = reader_->info(n);
        if (i.kind != NodeKind::File || i.deleted || i.size < 8192) continue;
        faulty_->record(true);
        const bool ok = reader_->readFileData(n, bytes, UINT64_MAX);
        faulty_->record(false);
        if (!ok || faulty_->recorded().empty()) continue;
        victim = n;
        range = faulty_->recorded().back();
        break;
    }
    ASSERT_NE(victim, kNoNode) << "no file of 8 KiB or more in the fixture";
    faulty_->failRange(range.first + range.second / 2, 1);

    test::TempDir dir;
    ScanControl control;
    SaveWalk walk(*reader_, nullObserver(), control);
    walk.saveFolder(reader_->rootNode(), dir.path());
    const SaveSummary& s = walk.summary();
    EXPECT_GT(faulty_->failedReads(), 0u);
    ASSERT_FALSE(s.damaged.empty()) << "the failed read was not reported";
    for (const SaveProblem& p : s.damaged) EXPECT_FALSE(p.reason.empty()) << p.path;
    // The walk went on: every other file was written.
    EXPECT_GT(s.filesWritten, s.damaged.size() + 10);
}

TEST_P(ReaderContract, AFailingReadDuringTheScanReachesTheObserver) {
    faulty_->record(true);
    ASSERT_TRUE(scan()) << reader_->failureText();
    faulty_->record(false);
    const auto reads = faulty_->recorded();
    ASSERT_GT(reads.size(), 2u);
    // A read from the middle of the scan (metadata: a folder, a table block, MFT records).
    const auto r = reads[reads.size() / 2];
    faulty_->failRange(r.first, r.second);
    class Counting : public ScanObserver {
      public:
        void readError(std::uint64_t offset, std::uint64_t length,
                       const std::string& why) override {
            ++errors;
            at = offset;
            len = length;
            reason = why;
        }
        int errors = 0;
        std::uint64_t at = 0, len = 0;
        std::string reason;
    } observer;
    scan(observer);  // may succeed with less, or fail with its text: never hang or crash
    EXPECT_GT(observer.errors, 0);
    EXPECT_LT(observer.at, r.first + r.second);
    EXPECT_GE(observer.at + observer.len, r.first);
    EXPECT_FALSE(observer.reason.empty());
    allNodes();
}

TEST_P(ReaderContract, StopEndsTheScan) {
    // Stop pressed at the first progress report: the scan ends, keeps what it has and the
    // tree it leaves is still finite.
    class StopAtOnce : public ScanObserver {
      public:
        ScanControl* control = nullptr;
        void setPosition(std::int64_t) override { control->requestStop(); }
        void setStatus(const std::string&) override { control->requestStop(); }
    } observer;
    ScanControl control;
    observer.control = &control;
    runScan(*reader_, ScanOptions{}, observer, control);
    allNodes();
}

TEST_P(ReaderContract, HostileNamesAreSavedInsideTheOutputFolder) {
    ASSERT_TRUE(scan()) << reader_->failureText();
    std::vector<NodeId> files;
    for (NodeId n : allNodes())
        if (reader_->info(n).kind == NodeKind::File && !reader_->info(n).deleted)
            files.push_back(n);
    ASSERT_GE(files.size(), 4u);
    const char* hostile[] = {"../../escaped.txt", "a/b/c.txt", "..", ""};
    for (std::size_t i = 0; i < 4; ++i) reader_->renameNode(files[i], hostile[i]);
    test::TempDir dir;
    const fs::path out = fs::path(dir.path()) / "out";
    fs::create_directories(out);
    ScanControl control;
    SaveWalk walk(*reader_, nullObserver(), control);
    walk.saveFolder(reader_->rootNode(), out);
    for (const auto& e : fs::recursive_directory_iterator(dir.path()))
        EXPECT_EQ(e.path().string().rfind(out.string(), 0), 0u) << e.path() << " escaped";
    EXPECT_FALSE(fs::exists(fs::path(dir.path()) / "escaped.txt"));
}

INSTANTIATE_TEST_SUITE_P(Registered, ReaderContract, ::testing::ValuesIn(kCases), caseName);

}  // namespace
}  // namespace mudlark
