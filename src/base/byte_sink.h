// Where the bytes of a file go when a reader streams them: an output file (the save walk),
// memory (recycle-bin index files, a preview), or a carving target. Readers produce data and
// never open output files themselves; the caller owns the sink.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mudlark {

class readWriteInterface;

class ByteSink {
  public:
    virtual ~ByteSink() = default;
    // The next n bytes of the file.
    virtual bool write(const std::uint8_t* p, std::size_t n) = 0;
    // The next n bytes are a hole (sparse run, unwritten extent, past the initialized size):
    // zeros that an output file may keep as a hole.
    virtual bool zeros(std::uint64_t n) = 0;
    // The next n bytes could not be read (a read error, data outside the volume, a range a
    // rescue map marks as missing): written as zeros and remembered, so the caller can name
    // the file as damaged.
    virtual bool unreadable(std::uint64_t n, std::string_view why) {
        ++unreadableRanges;
        unreadableBytes += n;
        if (firstProblem.empty()) firstProblem = std::string(why);
        return zeros(n);
    }
    // True when the sink wants no more bytes (a memory sink at its limit): readers stop early.
    virtual bool full() const { return false; }
    // Copies n bytes at absolute byte `offset` of `source` straight into the sink when both
    // sides allow it (copy_file_range from an image into an output file). Returns the bytes
    // copied, or -1 when it cannot: the reader then reads and calls write().
    virtual std::int64_t copyFrom(readWriteInterface& /*source*/, std::uint64_t /*offset*/,
                                  std::uint64_t /*n*/) {
        return -1;
    }

    std::uint64_t total = 0;  // bytes taken so far (written, holes and unreadable)
    std::uint64_t unreadableRanges = 0;
    std::uint64_t unreadableBytes = 0;
    std::string firstProblem;  // the reason of the first unreadable range
    std::string error;         // why write()/zeros() failed (the sink's own failure)
};

// Collects up to `limit` bytes in memory.
class MemorySink : public ByteSink {
  public:
    MemorySink(std::vector<std::uint8_t>& out, std::uint64_t limit) : out_(out), limit_(limit) {}
    bool write(const std::uint8_t* p, std::size_t n) override {
        const std::size_t take = std::size_t(std::min<std::uint64_t>(n, room()));
        out_.insert(out_.end(), p, p + take);
        total += n;
        return true;
    }
    bool zeros(std::uint64_t n) override {
        const std::size_t take = std::size_t(std::min<std::uint64_t>(n, room()));
        out_.resize(out_.size() + take, 0);
        total += n;
        return true;
    }
    bool full() const override { return out_.size() >= limit_; }

  private:
    std::uint64_t room() const { return out_.size() >= limit_ ? 0 : limit_ - out_.size(); }
    std::vector<std::uint8_t>& out_;
    std::uint64_t limit_;
};

}  // namespace mudlark
