// Sector reader for Expert Witness images (E01/Ex01 segment sets, also SMART .s01), through
// libewf. The handle is not safe for concurrent use: every read takes the reader's lock.
// When the reads run through the image in order (saving files), a second thread decodes the
// blocks ahead of them through a handle of its own, so that decompression and checksums
// overlap with what the caller does with the bytes.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "disk/container_read_seek.h"

namespace mudlark {

class EwfReadSeek : public ContainerReadSeek {
  public:
    EwfReadSeek();
    ~EwfReadSeek() override;
    EwfReadSeek(const EwfReadSeek&) = delete;
    EwfReadSeek& operator=(const EwfReadSeek&) = delete;

    // `path` is any segment of the set; the set is found from its name (E01, E02, ...).
    bool open(std::string path) override;
    std::int64_t readDirect(std::uint64_t offset, void* destination, std::size_t count,
                            std::string* error = nullptr) const override;

  private:
    class ReadAhead;
    void close();
    // Notes a read of [offset, end) (under lock_): once 16 reads have followed each other
    // (more than a listing makes), the read-ahead starts; it is then told where each stream
    // of reads is.
    void noteRead(std::uint64_t offset, std::uint64_t end) const;
    std::intptr_t* handle_ = nullptr;  // libewf_handle_t*
    std::vector<std::string> files_;   // the segments, for the read-ahead's own handle
    mutable std::unique_ptr<ReadAhead> ahead_;
    mutable bool aheadFailed_ = false;
    struct Stream {
        std::uint64_t end = 0;   // where its last read ended
        std::uint64_t used = 0;  // readCount_ at its last read
        int reads = 0;           // reads in it so far
    };
    mutable Stream streams_[4];  // as many as the read-ahead follows
    mutable std::uint64_t readCount_ = 0;
    mutable std::uint32_t checksumErrors_ = 0;  // seen so far: a new one fails the read
};

}  // namespace mudlark
