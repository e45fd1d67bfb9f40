// A sector reader that fails chosen byte ranges of another one, so every reader can be tested
// for what it does when the disk will not give some of its sectors.
#pragma once

#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "disk/read_write_interface.h"

namespace mudlark::test {

class FaultySource : public readWriteInterface {
  public:
    explicit FaultySource(readWriteInterface& inner) : inner_(inner) {}

    // Reads that touch [offset, offset + length) fail with EIO.
    void failRange(std::uint64_t offset, std::uint64_t length) {
        std::lock_guard<std::mutex> l(m_);
        bad_.push_back({offset, length});
    }
    // While recording, every range read is kept (to find where a file's data lies).
    void record(bool on) {
        std::lock_guard<std::mutex> l(m_);
        recording_ = on;
        if (on) recorded_.clear();
    }
    std::vector<std::pair<std::uint64_t, std::uint64_t>> recorded() const {
        std::lock_guard<std::mutex> l(m_);
        return recorded_;
    }
    std::uint64_t failedReads() const {
        std::lock_guard<std::mutex> l(m_);
        return failed_;
    }

    bool open(std::string path) override { return inner_.open(path); }
    std::int64_t readDirect(std::uint64_t offset, void* dst, std::size_t count,
                            std::string* error) const override {
        {
            std::lock_guard<std::mutex> l(m_);
            if (recording_) recorded_.push_back({offset, count});
            for (const Range& r : bad_) {
                if (offset < r.offset + r.length && r.offset < offset + count) {
                    ++failed_;
                    if (error) *error = std::strerror(EIO);
                    return -1;
                }
            }
        }
        return inner_.readDirect(offset, dst, count, error);
    }
    // No copy_file_range around the faults: every byte goes through readDirect.
    std::int64_t copyTo(int, std::int64_t, std::uint64_t) override { return -1; }
    bool read(void* destination, std::uint32_t count) override {
        const std::int64_t got = readDirect(std::uint64_t(position_), destination, count, nullptr);
        if (got <= 0) return count == 0;
        position_ += got;
        return std::uint32_t(got) == count;
    }
    bool seek(std::int64_t offset, std::uint32_t origin) override {
        const std::int64_t base = origin == 1 ? position_ : origin == 2 ? std::int64_t(sizeBytes()) : 0;
        position_ = base + offset + baseOffset;
        return position_ >= 0;
    }
    std::uint64_t sizeBytes() const override { return inner_.sizeBytes(); }
    bool isOpen() const override { return inner_.isOpen(); }

  private:
    struct Range {
        std::uint64_t offset, length;
    };
    readWriteInterface& inner_;
    mutable std::mutex m_;
    std::vector<Range> bad_;
    mutable std::uint64_t failed_ = 0;
    bool recording_ = false;
    mutable std::vector<std::pair<std::uint64_t, std::uint64_t>> recorded_;
    std::int64_t position_ = 0;
};

}  // namespace mudlark::test
