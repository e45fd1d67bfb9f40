// The structure checks on real files made by the standard tools: each file's exact end, a
// cut file that is not taken for whole, a damaged header that is not taken for its type.
#include "raw/file_structure.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "support/fixtures.h"

namespace {

using namespace mudlark;

std::vector<std::uint8_t> slurpBytes(const std::string& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

StructureResult walkBytes(StructureKind kind, const std::vector<std::uint8_t>& bytes,
                          std::uint64_t limit = UINT64_MAX) {
    const RegionRead read = [&](std::uint64_t off, void* dst, std::size_t n) {
        std::memset(dst, 0, n);
        if (off >= bytes.size()) return false;
        const std::size_t k = std::min<std::size_t>(n, bytes.size() - std::size_t(off));
        std::memcpy(dst, bytes.data() + off, k);
        return k == n;
    };
    ByteSource src(read, bytes.size(), 4096);  // a small buffer: fields straddle refills
    return walkStructure(kind, src, 0, std::min<std::uint64_t>(limit, bytes.size()));
}

TEST(FileStructure, RealFilesEndExactlyAndCutOrDamagedOnesDoNot) {
    for (const char* t : {"convert", "zip", "qpdf", "python3"})
        if (!test::haveTool(t)) GTEST_SKIP() << "needs " << t;
    const std::string image = test::fixtureImage("carve_image.sh", "carve.img");
    ASSERT_FALSE(image.empty());
    std::vector<std::uint8_t> filler(8192);
    for (std::size_t i = 0; i < filler.size(); ++i) filler[i] = std::uint8_t(i * 7 + 3);
    // Each file, its start signature as the default definitions give it, and a header
    // field to damage (-1: none, a PDF's header is only its signature).
    struct Case {
        const char* name;
        std::vector<std::uint8_t> signature;
        int damageAt;
    } cases[] = {{"photo.jpg", {0xFF, 0xD8, 0xFF}, 4},        // the first segment's length
                 {"pic.png", {0x89, 0x50, 0x4E, 0x47}, 12},   // IHDR's type
                 {"anim.gif", {0x47, 0x49, 0x46, 0x38}, 4},   // "GIF89a" version
                 {"pic.bmp", {0x42, 0x4D}, 14},               // info header size
                 {"pack.zip", {0x50, 0x4B, 0x03, 0x04}, 18},  // compressed size
                 {"doc.pdf", {0x25, 0x50, 0x44, 0x46, 0x2D}, -1}};
    for (const Case& c : cases) {
        const auto file = slurpBytes(image + "." + c.name);
        ASSERT_GT(file.size(), 100u) << c.name;
        const StructureKind kind = structureFor(c.signature);
        ASSERT_NE(kind, StructureKind::None) << c.name;
        // Whole, followed by other bytes.
        auto followed = file;
        followed.insert(followed.end(), filler.begin(), filler.end());
        StructureResult r = walkBytes(kind, followed);
        EXPECT_EQ(r.status, StructureResult::Status::Exact) << c.name;
        EXPECT_EQ(r.length, file.size()) << c.name;
        // Cut short by the limit (the approximate size or the region's end): not whole; a PDF
        // cut inside its update ends with the revision before it, which is whole.
        r = walkBytes(kind, followed, file.size() - 3);
        if (kind == StructureKind::Pdf) {
            ASSERT_EQ(r.status, StructureResult::Status::Exact);
            const std::string text(file.begin(), file.end());
            EXPECT_EQ(r.length, text.find("%%EOF") + 6);
        } else {
            EXPECT_NE(r.status, StructureResult::Status::Exact) << c.name;
        }
        if (c.damageAt < 0) continue;
        auto damaged = followed;
        std::memset(damaged.data() + c.damageAt, 0x7E, 2);
        r = walkBytes(kind, damaged);
        EXPECT_NE(r.status, StructureResult::Status::Exact) << c.name;
    }
}

}  // namespace
