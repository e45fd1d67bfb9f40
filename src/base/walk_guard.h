// One guard for every walk over on-disk links (cluster chains, run lists, parent chains,
// B-tree nodes, partition chains): damaged volumes have cycles, so every walk is bounded by
// a step cap and, where the links are numbers, by a visited set.
#pragma once

#include <cstdint>
#include <unordered_set>
#include <vector>

namespace mudlark {

class WalkGuard {
public:
    explicit WalkGuard(std::uint64_t maxSteps) : maxSteps_(maxSteps) {}
    // Counts one step; false once the cap is reached.
    bool step() { return ++steps_ <= maxSteps_; }
    std::uint64_t steps() const { return steps_; }

private:
    std::uint64_t maxSteps_;
    std::uint64_t steps_ = 0;
};

// Visited set for links that are numbers. Uses a bitmap when the number space is known and
// small enough, a hash set otherwise.
class VisitedSet {
public:
    explicit VisitedSet(std::uint64_t universe = 0) {
        if (universe > 0 && universe <= (std::uint64_t(1) << 32)) bits_.assign(universe, false);
    }
    // True the first time `v` is seen; false when it was seen before (a cycle).
    bool insert(std::uint64_t v) {
        if (!bits_.empty() && v < bits_.size()) {
            if (bits_[v]) return false;
            bits_[v] = true;
            return true;
        }
        return set_.insert(v).second;
    }

private:
    std::vector<bool> bits_;
    std::unordered_set<std::uint64_t> set_;
};

}  // namespace mudlark
