// ClusterUse: the clusters a deleted file is read from once its chain is gone.
#include "fs/fat/cluster_use.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace mudlark {
namespace {

using Runs = std::vector<std::pair<std::uint32_t, std::uint64_t>>;

// `map`: one character per cluster from cluster 0; '#' in use, '.' free.
ClusterUse use(const std::string& map) {
    // The map's length sets the volume's cluster count, so clusters at or past map.size() lie
    // outside the volume; "##.." gives four clusters with 0 and 1 marked used.
    ClusterUse u;
    u.reset(std::uint32_t(map.size()));
    for (std::size_t c = 0; c < map.size(); ++c)
        if (map[c] == '#') u.markUsed(std::uint32_t(c));
    return u;
}

TEST(ClusterUse, DeletedFileStepsOverLiveClusters) {
    // Each case starts at cluster `first` and wants `needed` clusters; `runs` are the (first
    // cluster, count) pairs the callback should receive, in order.
    const struct {
        const char* name;
        std::string map;
        std::uint32_t first;
        std::uint64_t needed;
        Runs runs;
        bool firstInUse, reachedEnd;
    } cases[] = {
        {"contiguous free", "##......", 2, 3, {{2, 3}}, false, false},
        {"steps over live clusters", "##..##.#...", 2, 5, {{2, 2}, {6, 1}, {8, 2}}, false, false},
        {"one cluster", "##.#", 2, 1, {{2, 1}}, false, false},
        {"first cluster reused", "###...", 2, 3, {{2, 3}}, true, false},
        {"volume ends first", "##..##", 2, 4, {{2, 2}}, false, true},
        {"last cluster, more wanted", "##.", 2, 2, {{2, 1}}, false, true},
        {"crosses 64-cluster words",
         "##." + std::string(70, '#') + "..",
         2,
         3,
         {{2, 1}, {73, 2}},
         false,
         false},
    };
    for (const auto& c : cases) {
        const ClusterUse u = use(c.map);
        Runs got;
        // For "steps over live clusters" ("##..##.#...", from 2, 5 wanted), clusters 2 and 3 are
        // taken, 4 and 5 are skipped as live, 6 is taken, 7 is skipped, and 8 and 9 give the last
        // two: {2,2},{6,1},{8,2}.
        const ClusterUse::Taken t =
            u.takeDeleted(c.first, c.needed, [&](std::uint32_t f, std::uint64_t n) {
                got.push_back({f, n});
            });
        EXPECT_EQ(got, c.runs) << c.name;
        EXPECT_EQ(t.firstInUse, c.firstInUse) << c.name;
        EXPECT_EQ(t.reachedEnd, c.reachedEnd) << c.name;
        std::uint64_t total = 0;
        for (const auto& r : got) total += r.second;
        // The count returned must agree with the sum of the runs reported.
        EXPECT_EQ(t.clusters, total) << c.name;
    }
}

TEST(ClusterUse, FirstClusterOutsideTheVolumeTakesNothing) {
    // Starting at cluster 4 of a four-cluster map is already past the volume's end.
    const ClusterUse u = use("##..");
    int calls = 0;
    const ClusterUse::Taken t = u.takeDeleted(4, 2, [&](std::uint32_t, std::uint64_t) { ++calls; });
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(t.clusters, 0u);
    EXPECT_TRUE(t.reachedEnd);
}

// Of two deleted files whose clusters overlap, the one written later holds them; when their
// times cannot tell, neither is trusted.
TEST(ClusterClaims, TheLaterFileKeepsSharedClusters) {
    // Going by the cases, a claim reads as first cluster, cluster count, owner, time, and `lost`
    // is indexed by owner.
    const struct {
        const char* name;
        std::vector<ClusterClaim> claims;
        std::vector<std::uint8_t> lost;  // by owner 0..3
    } cases[] = {
        {"disjoint", {{2, 3, 1, 10}, {5, 2, 2, 5}}, {0, 0, 0, 0}},
        {"later wins", {{2, 3, 1, 10}, {4, 2, 2, 20}}, {0, 1, 0, 0}},
        {"earlier loses whatever the order", {{4, 2, 2, 10}, {2, 3, 1, 20}}, {0, 0, 1, 0}},
        {"equal times: both", {{2, 3, 1, 7}, {3, 1, 2, 7}}, {0, 1, 1, 0}},
        {"a file's own runs", {{2, 2, 1, 7}, {4, 2, 1, 7}, {9, 1, 3, 1}}, {0, 0, 0, 0}},
        {"inside a long claim", {{2, 100, 1, 50}, {40, 1, 2, 10}, {90, 1, 3, 60}}, {0, 1, 1, 0}},
    };
    for (auto c : cases) {
        // In "inside a long claim", owner 1 spans clusters 2 to 101 at time 50; owner 2's cluster
        // 40 at time 10 loses to it, and owner 3's cluster 90 at time 60 beats it, so owners 1 and
        // 2 are marked.
        std::vector<std::uint8_t> lost(4, 0);
        settleClaims(c.claims, lost);
        EXPECT_EQ(lost, c.lost) << c.name;
    }
}

}  // namespace
}  // namespace mudlark
