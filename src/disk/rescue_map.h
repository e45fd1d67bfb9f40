// A GNU ddrescue map file (also called log file): which byte ranges of a partial image were
// rescued ("+") and which were not (non-tried "?", non-trimmed "*", non-scraped "/", bad
// sector "-"). Bytes the map does not mention count as not tried.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mudlark {

class RescueMap {
  public:
    struct Block {
        std::uint64_t pos = 0, size = 0;
        char status = '?';
    };

    // Parses the text of a map file. False with `error` ("line N: ...") when it is not one.
    bool parse(std::string_view text, std::string* error = nullptr);
    // Reads and parses a map file.
    bool load(const std::string& path, std::string* error = nullptr);

    // The first range inside [offset, offset + count) that was not rescued: false when every
    // byte of it was; else its position, length (clipped to the range) and status.
    bool firstMissing(std::uint64_t offset, std::uint64_t count, Block& missing) const;
    // Bytes marked rescued.
    std::uint64_t rescuedBytes() const;
    // The blocks as listed, sorted by position, without overlaps.
    const std::vector<Block>& blocks() const { return blocks_; }

    // Words for a status character ("bad sector", "non-tried"...).
    static const char* statusText(char status);

  private:
    std::vector<Block> blocks_;
};

}  // namespace mudlark
