// Sector reader for Expert Witness images (E01/Ex01 segment sets, also SMART .s01). E01 sets
// are mapped by Ewf1Image (no lock, chunks read and checked directly). Other sets go through
// libewf, whose handle is not safe for concurrent use: every read takes the reader's lock,
// and large reads (saving files) are split in two and decoded on two threads at once, the
// second through a handle of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "disk/container_read_seek.h"
#include "disk/ewf1_image.h"

namespace mudlark {

class EwfReadSeek : public ContainerReadSeek {
  public:
    // `mapDirectly` false reads every set through libewf (to compare the two in tests).
    explicit EwfReadSeek(bool mapDirectly = true);
    ~EwfReadSeek() override;
    EwfReadSeek(const EwfReadSeek&) = delete;
    EwfReadSeek& operator=(const EwfReadSeek&) = delete;

    // `path` is any segment of the set; the set is found from its name (E01, E02, ...).
    bool open(std::string path) override;
    std::int64_t readDirect(std::uint64_t offset, void* destination, std::size_t count,
                            std::string* error = nullptr) const override;
    // True when the set is read by Ewf1Image rather than libewf.
    bool mappedDirectly() const { return image_ != nullptr; }

  private:
    class Helper;
    void close();
    // One libewf read (under lock_); a large one is split with the helper thread.
    std::int64_t readSplit(std::uint8_t* d, std::size_t n, std::uint64_t at,
                           std::string& why) const;
    bool mapDirectly_ = true;
    std::unique_ptr<Ewf1Image> image_;
    std::intptr_t* handle_ = nullptr;  // libewf_handle_t*
    std::vector<std::string> files_;   // the segments, for the helper's own handle
    std::uint64_t chunkBytes_ = 32768;
    mutable std::unique_ptr<Helper> helper_;
    mutable bool helperFailed_ = false;
    mutable int largeReads_ = 0;
    mutable std::uint32_t checksumErrors_ = 0;  // seen so far: a new one fails the read
};

}  // namespace mudlark
