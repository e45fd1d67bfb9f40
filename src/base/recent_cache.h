// A handful of recently used items found by a 64-bit key, the oldest replaced first: the
// tables, bitmaps and decoded clusters an image reader loads on demand. Not locked: its
// owner guards it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace mudlark {

template <class Value>
class RecentCache {
  public:
    static constexpr std::uint64_t kEmpty = UINT64_MAX;  // never a key

    // `slots` empty slots (the values keep what they held: buffers are reused).
    void reset(std::size_t slots) {
        slots_.resize(slots);
        for (Slot& s : slots_) s.key = kEmpty;
        next_ = 0;
    }
    void clear() {
        slots_.clear();
        next_ = 0;
    }
    bool empty() const { return slots_.empty(); }

    Value* find(std::uint64_t key) {
        for (Slot& s : slots_)
            if (s.key == key) return &s.value;
        return nullptr;
    }
    // The oldest slot, refilled by `fill(value)`: kept under `key` when fill returns true,
    // left empty otherwise (null).
    template <class Fill>
    Value* add(std::uint64_t key, Fill fill) {
        Slot& s = slots_[next_];
        next_ = (next_ + 1) % slots_.size();
        s.key = kEmpty;
        if (!fill(s.value)) return nullptr;
        s.key = key;
        return &s.value;
    }

  private:
    struct Slot {
        std::uint64_t key = kEmpty;
        Value value;
    };
    std::vector<Slot> slots_;
    std::size_t next_ = 0;
};

}  // namespace mudlark
