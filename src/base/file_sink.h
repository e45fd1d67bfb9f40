// A ByteSink that writes an open output file: holes stay holes, bytes of an image file are
// copied inside the kernel where it can, and the sink never opens, names or closes the file
// (its owner does: the save walk, carving).
#pragma once

#include "base/byte_sink.h"

namespace mudlark {

class FileSink : public ByteSink {
  public:
    explicit FileSink(int fd) : fd_(fd) {}
    bool write(const std::uint8_t* p, std::size_t n) override;
    bool zeros(std::uint64_t n) override;
    std::int64_t copyFrom(readWriteInterface& source, std::uint64_t offset,
                          std::uint64_t n) override;
    // Gives a file that ends in a hole its full length. False (error set) when it cannot.
    bool finish();

  private:
    int fd_;
    bool holeAtEnd_ = false;
};

}  // namespace mudlark
