// Sector reader for raw images split into numbered pieces: "disk.001, disk.002, ..." (also
// starting at .000) and split(1)'s "diskaa, diskab, ...". The pieces are read with pread,
// so reads from several threads need no lock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "disk/container_read_seek.h"

namespace mudlark {

// The pieces of the split set that `path` belongs to, first one first, when its name follows
// one of the schemes above and a second piece exists; empty otherwise (an ordinary file).
// A gap in the numbering (disk.002 missing while disk.003 exists) sets `error`.
std::vector<std::string> splitRawSegments(const std::string& path, std::string* error = nullptr);

class SplitRawReadSeek : public ContainerReadSeek {
  public:
    SplitRawReadSeek() = default;
    ~SplitRawReadSeek() override;
    SplitRawReadSeek(const SplitRawReadSeek&) = delete;
    SplitRawReadSeek& operator=(const SplitRawReadSeek&) = delete;

    // `path` is any piece of the set.
    bool open(std::string path) override;
    std::int64_t readDirect(std::uint64_t offset, void* destination, std::size_t count,
                            std::string* error = nullptr) const override;

  private:
    void close();
    struct Piece {
        int fd = -1;
        std::uint64_t start = 0, size = 0;
        std::string name;
    };
    std::vector<Piece> pieces_;
};

}  // namespace mudlark
