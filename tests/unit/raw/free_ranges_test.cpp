// The free space the FAT and NTFS readers report for carving: on volumes made by mkfs.fat +
// mtools and mkntfs + ntfs-3g with live and deleted JPEG, PNG and PDF files
// (tests/fixtures/free_space.sh), every deleted file lies wholly in free space and no byte of
// a live file does; ranges are sorted, merged and end inside the volume and the source, also
// when the source is cut short or the boot sector claims far more sectors than it holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <memory>

#include "disk/mem_read_seek.h"
#include "fs/registry.h"
#include "results/scan_driver.h"
#include "support/fixtures.h"

namespace mudlark {
namespace {

struct FreeCase {
    const char* kind;        // the builder's KIND
    const char* fileSystem;  // the reader that reads it (FAT12 is read by the FAT16 reader)
    const char* tool;
};

const FreeCase kFreeCases[] = {
    {"fat12", "FAT16", "mkfs.fat"},
    {"fat16", "FAT16", "mkfs.fat"},
    {"fat32", "FAT32", "mkfs.fat"},
    {"ntfs", "NTFS", "ntfs-3g"},
};

const char* const kLive[] = {"live_a.jpg", "live_b.png", "live_c.pdf"};
const char* const kGone[] = {"gone_a.jpg", "gone_b.png", "gone_c.pdf"};

std::vector<std::uint8_t> fileBytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// Scans `bytes` as `fileSystem` and returns its free ranges (false: none offered).
bool freeRangesOf(const std::vector<std::uint8_t>& bytes, const char* fileSystem,
                  std::vector<ByteRange>& out) {
    MemReadSeek source(bytes);
    auto reader = makeReader(fileSystem);
    if (!reader) return false;
    VolumeEntry v;
    v.fileSystem = fileSystem;
    v.sizeText = std::to_string(bytes.size() / 1048576) + "  MB";
    reader->attach(VolumeView(&source, 0), v);
    ScanControl control;
    if (!runScan(*reader, ScanOptions{}, nullObserver(), control).ok) return false;
    return reader->freeRanges(out);
}

// Inside one range (adjacent free runs are merged, so a free file never spans two).
bool covered(const std::vector<ByteRange>& ranges, std::uint64_t from, std::uint64_t length) {
    for (const ByteRange& r : ranges) {
        if (from >= r.offset && from + length <= r.offset + r.length) return true;
    }
    return false;
}

bool touches(const std::vector<ByteRange>& ranges, std::uint64_t from, std::uint64_t length) {
    for (const ByteRange& r : ranges) {
        if (from < r.offset + r.length && r.offset < from + length) return true;
    }
    return false;
}

void expectWellFormed(const std::vector<ByteRange>& ranges, std::uint64_t end) {
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        EXPECT_GT(ranges[i].length, 0u);
        EXPECT_LE(ranges[i].offset + ranges[i].length, end) << "range " << i;
        if (i > 0) {  // ascending, and adjacent runs merged
            EXPECT_GT(ranges[i].offset, ranges[i - 1].offset + ranges[i - 1].length) << i;
        }
    }
}

class FreeRanges : public ::testing::TestWithParam<FreeCase> {
  protected:
    void SetUp() override {
        for (const char* t : {GetParam().tool, "convert", "python3"})
            if (!test::haveTool(t)) GTEST_SKIP() << t << " missing";
        image_ = test::fixtureImage(
            "free_space.sh", std::string("free_") + GetParam().kind + ".img", {GetParam().kind});
        ASSERT_FALSE(image_.empty());
        bytes_ = fileBytes(image_);
    }
    // Where the original `name` lies in the image (its clusters are contiguous there).
    std::pair<std::uint64_t, std::uint64_t> placeOf(const char* name) {
        const auto original = fileBytes(image_ + "." + name);
        auto it = std::search(bytes_.begin(), bytes_.end(),
                              std::boyer_moore_horspool_searcher(original.begin(), original.end()));
        EXPECT_NE(it, bytes_.end()) << name << " not in the image";
        return {std::uint64_t(it - bytes_.begin()), original.size()};
    }
    std::string image_;
    std::vector<std::uint8_t> bytes_;
};

TEST_P(FreeRanges, DeletedFilesLieInFreeSpaceAndLiveFilesDoNot) {
    std::vector<ByteRange> ranges;
    ASSERT_TRUE(freeRangesOf(bytes_, GetParam().fileSystem, ranges));
    ASSERT_FALSE(ranges.empty());
    expectWellFormed(ranges, bytes_.size());
    for (const char* name : kGone) {
        const auto [at, length] = placeOf(name);
        EXPECT_TRUE(covered(ranges, at, length)) << name << " at " << at;
    }
    for (const char* name : kLive) {
        const auto [at, length] = placeOf(name);
        EXPECT_FALSE(touches(ranges, at, length)) << name << " at " << at;
    }
    // The metadata at the volume's start (boot sector, FAT or MFT) is never free.
    EXPECT_GT(ranges.front().offset, 0u);
}

TEST_P(FreeRanges, BoundedByTheSourceWhateverTheVolumeClaims) {
    std::vector<ByteRange> whole;
    ASSERT_TRUE(freeRangesOf(bytes_, GetParam().fileSystem, whole));
    // A copy cut short inside the free space at the volume's end, and the same copy with a
    // boot sector claiming 0x7FFFFFFF sectors (FAT) or 2^40 sectors (NTFS).
    const std::uint64_t cut = (whole.back().offset + whole.back().length / 2) / 512 * 512 + 100;
    ASSERT_GT(cut, whole.back().offset);
    std::vector<std::uint8_t> shorter(bytes_.begin(), bytes_.begin() + std::ptrdiff_t(cut));
    for (bool claimMore : {false, true}) {
        // FAT's type follows the cluster count the boot sector gives: a FAT12 volume claiming
        // 2^31 sectors is a FAT16 one by that rule, whose table says nothing sound.
        if (claimMore && std::string(GetParam().kind) == "fat12") continue;
        if (claimMore) {
            if (std::string(GetParam().fileSystem) == "NTFS") {
                std::fill(shorter.begin() + 0x28, shorter.begin() + 0x30, 0);
                shorter[0x2D] = 1;  // total sectors 2^40
            } else {
                shorter[19] = shorter[20] = 0;
                shorter[32] = shorter[33] = shorter[34] = 0xFF;
                shorter[35] = 0x7F;
            }
        }
        std::vector<ByteRange> ranges;
        ASSERT_TRUE(freeRangesOf(shorter, GetParam().fileSystem, ranges)) << claimMore;
        ASSERT_FALSE(ranges.empty());
        expectWellFormed(ranges, cut);
        EXPECT_EQ(ranges.back().offset, whole.back().offset) << claimMore;
        // Whole clusters only, except where the source ends.
        EXPECT_LE(ranges.back().offset + ranges.back().length, cut);
        EXPECT_GT(ranges.back().offset + ranges.back().length, cut - 65536) << claimMore;
    }
}

INSTANTIATE_TEST_SUITE_P(Readers, FreeRanges, ::testing::ValuesIn(kFreeCases),
                         [](const ::testing::TestParamInfo<FreeCase>& info) {
                             return std::string(info.param.kind);
                         });

}  // namespace
}  // namespace mudlark
