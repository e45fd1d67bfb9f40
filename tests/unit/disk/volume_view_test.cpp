// A failed read through a VolumeView loses only what the source cannot give: the rest of the
// range is read again in pieces, the bad pieces are zeros and reported, and a damaged area as
// a whole costs a bounded number of further reads.
#include "disk/volume_view.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "disk/mem_read_seek.h"
#include "support/faulty_source.h"

namespace {

using mudlark::MemReadSeek;
using mudlark::VolumeView;
using mudlark::test::FaultySource;

struct Reports : mudlark::ReadErrorTarget {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
    std::string why;
    void readError(std::uint64_t at, std::uint64_t length, const std::string& reason) override {
        ranges.push_back({at, length});
        if (why.empty()) why = reason;
    }
};

TEST(VolumeViewSalvage, OnlyTheBadPiecesOfAFailedReadAreLost) {
    std::vector<std::uint8_t> disk(8u << 20);
    for (std::size_t i = 0; i < disk.size(); ++i)
        disk[i] = std::uint8_t((i * 131 + (i >> 12)) % 255 + 1);  // never 0
    struct Case {
        const char* what;
        std::uint64_t badAt, badLength;  // in the source
        std::uint64_t readAt;            // 1 MiB read, in the view (which starts at 1 MiB)
        std::uint64_t lostAtMost;        // zeros in the result
        std::uint64_t readsAtMost;       // source reads, the first one included
    } cases[] = {
        {"one bad sector", (2u << 20) + 5 * 512, 512, 1u << 20, 512, 24},
        {"a bad sector across a piece border", (2u << 20) + 512 * 1023 + 100, 200, (1u << 20) + 7,
         1024, 26},
        {"a bad area over the whole read", 2u << 20, 1u << 20, 1u << 20, 1u << 20, 3},
        {"two bad sectors, one in each half", (2u << 20) + 4096, 512, 1u << 20, 1u << 20, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MemReadSeek mem(disk);
        FaultySource faulty(mem);
        faulty.failRange(c.badAt, c.badLength);
        if (std::string(c.what).find("two") == 0) faulty.failRange(c.badAt + (600u << 10), 512);
        Reports reports;
        VolumeView view(&faulty, 1u << 20);
        view.setErrorTarget(&reports);
        std::vector<std::uint8_t> buf(1u << 20, 0xEE);
        std::string why;
        EXPECT_FALSE(view.read(c.readAt, buf.data(), buf.size(), &why));
        EXPECT_FALSE(why.empty());
        const std::uint64_t from = (1u << 20) + c.readAt;  // in the source
        std::uint64_t lost = 0;
        for (std::size_t i = 0; i < buf.size(); ++i) {
            const std::uint64_t at = from + i;
            const bool bad = at >= c.badAt && at < c.badAt + c.badLength;
            if (buf[i] == disk[at]) {
                EXPECT_FALSE(bad) << "a bad byte read as good at " << at;
                continue;
            }
            ++lost;
            EXPECT_EQ(buf[i], 0) << at;
            bool reported = false;
            for (const auto& [rAt, rLen] : reports.ranges) reported |= at >= rAt && at < rAt + rLen;
            EXPECT_TRUE(reported) << "lost but not reported: " << at;
        }
        EXPECT_LE(lost, c.lostAtMost);
        EXPECT_GE(lost, std::min<std::uint64_t>(c.badLength, buf.size()));
        EXPECT_LE(faulty.failedReads(), c.readsAtMost);
    }
}

}  // namespace
