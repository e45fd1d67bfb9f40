// A sector reader over bytes in memory, for tests and fuzz targets.
#pragma once

#include <algorithm>
#include <cstring>
#include <vector>

#include "disk/read_write_interface.h"

namespace mudlark {

class MemReadSeek : public readWriteInterface {
  public:
    MemReadSeek() = default;
    explicit MemReadSeek(std::vector<std::uint8_t> data) : data_(std::move(data)), open_(true) {}

    bool open(std::string) override { return open_; }
    bool read(void* destination, std::uint32_t count) override {
        if (count == 0) return true;
        if (position_ < 0 || std::uint64_t(position_) >= data_.size()) return false;
        std::size_t avail = std::min<std::size_t>(count, data_.size() - std::size_t(position_));
        auto* d = static_cast<std::uint8_t*>(destination);
        std::memcpy(d, data_.data() + position_, avail);
        std::memset(d + avail, 0, count - avail);
        position_ += std::int64_t(avail);
        return avail == count;
    }
    bool seek(std::int64_t offset, std::uint32_t origin) override {
        std::int64_t base = origin == 1 ? position_ : origin == 2 ? std::int64_t(data_.size()) : 0;
        std::int64_t sum = 0;
        if (__builtin_add_overflow(offset, baseOffset, &sum) ||
            __builtin_add_overflow(sum, base, &sum) || sum < 0)
            return false;
        position_ = sum;
        return true;
    }
    std::int64_t readDirect(std::uint64_t offset, void* destination, std::size_t count,
                            std::string* = nullptr) const override {
        if (offset >= data_.size()) return 0;
        const std::size_t n = std::min<std::size_t>(count, data_.size() - std::size_t(offset));
        std::memcpy(destination, data_.data() + offset, n);
        return std::int64_t(n);
    }
    std::uint64_t sizeBytes() const override { return data_.size(); }
    bool isOpen() const override { return open_; }
    std::vector<std::uint8_t>& data() { return data_; }

  private:
    std::vector<std::uint8_t> data_;
    std::int64_t position_ = 0;
    bool open_ = false;
};

}  // namespace mudlark
