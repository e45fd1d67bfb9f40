// Which clusters of a FAT or exFAT volume are in use now (a bit per cluster), and how the data
// of a deleted file is found when its chain is gone: its first cluster, then the clusters that
// are free now in ascending order, stepping over those that live files hold, until the file's
// size is reached or the volume ends. Shared by the FAT12/16/32 reader (whose table says what
// is in use) and the exFAT reader (whose allocation bitmap does).
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <vector>

namespace mudlark {

class ClusterUse {
  public:
    // `limit`: one past the highest cluster number; clusters 0 and 1 count as in use.
    void reset(std::uint32_t limit) {
        limit_ = limit;
        bits_.assign((std::size_t(limit) + 63) / 64, 0);
        for (std::uint32_t c = 0; c < 2 && c < limit; ++c) markUsed(c);
    }
    void clear() {
        bits_.clear();
        limit_ = 0;
    }
    bool empty() const { return limit_ == 0; }
    std::uint32_t limit() const { return limit_; }

    void markUsed(std::uint32_t c) {
        if (c < limit_) bits_[c / 64] |= std::uint64_t(1) << (c % 64);
    }
    // Clusters at or past the limit count as in use: nothing may be read there.
    bool used(std::uint32_t c) const { return c >= limit_ || (bits_[c / 64] >> (c % 64) & 1) != 0; }
    // The first cluster at or after `c` that is free (wantUsed false) or in use (true), or
    // limit() when there is none. Whole words are passed over 64 clusters at a time.
    std::uint32_t next(std::uint32_t c, bool wantUsed) const {
        while (c < limit_) {
            std::uint64_t w = bits_[c / 64];
            if (!wantUsed) w = ~w;
            w &= ~std::uint64_t(0) << (c % 64);
            if (w != 0) {
                const std::uint64_t found =
                    std::uint64_t(c / 64) * 64 + std::uint64_t(std::countr_zero(w));
                return found < limit_ ? std::uint32_t(found) : limit_;
            }
            const std::uint64_t nextWord = (std::uint64_t(c) / 64 + 1) * 64;
            if (nextWord >= limit_) break;
            c = std::uint32_t(nextWord);
        }
        return limit_;
    }

    // How the clusters of a deleted file were taken.
    struct Taken {
        std::uint64_t clusters = 0;  // clusters taken (at most `needed`)
        bool firstInUse = false;     // its first cluster belongs to a live file now
        bool reachedEnd = false;     // the volume ended before `needed` clusters were found
    };
    // Takes the first cluster and then free clusters after it, up to `needed` in all, and
    // hands them to addRun(firstCluster, count) as runs of consecutive clusters in file order.
    // Every step moves forward, so the walk ends at the limit whatever the map holds.
    template <class AddRun>
    Taken takeDeleted(std::uint32_t first, std::uint64_t needed, AddRun&& addRun) const {
        Taken t;
        if (needed == 0 || first >= limit_) {
            t.reachedEnd = needed > 0;
            return t;
        }
        t.firstInUse = used(first);
        std::uint32_t runStart = first;
        std::uint64_t runCount = 1;
        t.clusters = 1;
        std::uint32_t c = first + 1;
        while (t.clusters < needed) {
            const std::uint32_t freeAt = next(c, false);
            if (freeAt >= limit_) {
                t.reachedEnd = true;
                break;
            }
            const std::uint32_t usedAt = next(freeAt, true);  // end of this free stretch
            std::uint64_t count = std::uint64_t(usedAt - freeAt);
            if (count > needed - t.clusters) count = needed - t.clusters;
            if (freeAt == runStart + runCount) {
                runCount += count;
            } else {
                addRun(runStart, runCount);
                runStart = freeAt;
                runCount = count;
            }
            t.clusters += count;
            c = std::uint32_t(freeAt + count);
        }
        addRun(runStart, runCount);
        return t;
    }

  private:
    std::vector<std::uint64_t> bits_;
    std::uint32_t limit_ = 0;
};

// Clusters that a deleted file (or folder) would be read from, and which of the deleted files
// lost their clusters to another deleted file written after them. Free clusters say nothing
// about that: a file deleted early whose clusters a later file took, itself deleted since,
// finds them free again, holding the later file's bytes.
struct ClusterClaim {
    std::uint32_t first;
    std::uint64_t count;
    std::uint32_t owner;  // the claiming record
    std::uint64_t stamp;  // when it was written (larger: later); equal stamps cannot be told apart
};

// Sets lost[owner] for every claim that overlaps a claim of a later stamp; of two overlapping
// claims with equal stamps both are lost. `lost` must be sized for every owner. Where more than
// kMaxContenders claims overlap one stretch, the further claims there are lost too (a hostile
// volume cannot make this quadratic).
inline void settleClaims(std::vector<ClusterClaim>& claims, std::vector<std::uint8_t>& lost) {
    constexpr std::size_t kMaxContenders = 64;
    std::sort(claims.begin(), claims.end(),
              [](const ClusterClaim& a, const ClusterClaim& b) { return a.first < b.first; });
    std::vector<std::size_t> active;  // claims reaching past the current start
    for (std::size_t i = 0; i < claims.size(); ++i) {
        const ClusterClaim& c = claims[i];
        std::size_t keep = 0;
        for (std::size_t k = 0; k < active.size(); ++k) {
            const ClusterClaim& a = claims[active[k]];
            if (std::uint64_t(a.first) + a.count > c.first) active[keep++] = active[k];
        }
        active.resize(keep);
        for (std::size_t k : active) {
            const ClusterClaim& a = claims[k];
            if (a.owner == c.owner) continue;
            if (a.stamp <= c.stamp) lost[a.owner] = 1;
            if (c.stamp <= a.stamp) lost[c.owner] = 1;
        }
        if (active.size() >= kMaxContenders)
            lost[c.owner] = 1;
        else
            active.push_back(i);
    }
}

}  // namespace mudlark
