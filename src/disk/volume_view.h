// A reader's own window on a source: the bytes of one volume, read at offsets relative to its
// first byte. Views are cheap values; any number of them can read one source at once (a scan,
// a search, a preview), because they read with positional reads and never move a shared
// position. Every failed read is reported to the view's error target with its offset and
// length (relative to the source), so a scan or a save can say what it could not read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/read_error.h"
#include "disk/read_write_interface.h"

namespace mudlark {

class VolumeView {
  public:
    VolumeView() = default;
    // `sizeBytes` 0 means "to the end of the source".
    VolumeView(readWriteInterface* source, std::uint64_t startByte, std::uint64_t sizeBytes = 0);

    bool valid() const { return source_ != nullptr; }
    readWriteInterface* source() const { return source_; }
    std::uint64_t start() const { return start_; }
    // Bytes of the volume that lie inside the source (never past the source's end).
    std::uint64_t size() const { return size_; }
    // What the volume claims or was given, which may exceed what the source holds.
    std::uint64_t declaredSize() const { return declared_; }

    // Reads n bytes at `offset` (relative to the volume). True only when all of them were
    // read. Bytes that could not be read (past the end of the source, a failed read) are
    // zeros in `dst`, and the failure goes to the error target. When a read fails, its
    // readable parts are read again in pieces (see salvage), so one bad sector or one corrupt
    // E01 chunk costs those bytes, not the whole read. Thread-safe.
    bool read(std::uint64_t offset, void* dst, std::size_t n) const;
    // The same, also handing back why the first failure happened (for a damaged file's reason).
    bool read(std::uint64_t offset, void* dst, std::size_t n, std::string* why) const;
    // Like read(), but a failed read is not read again in pieces: for callers that read a
    // failed range again in pieces of their own (saving a file's data), so that no range is
    // read piece by piece twice.
    bool readWhole(std::uint64_t offset, void* dst, std::size_t n, std::string* why) const;
    // Like read(), but a range past the end of the source is not reported (sweeps that run up
    // to the end read their last partial block with it).
    bool readQuiet(std::uint64_t offset, void* dst, std::size_t n) const;
    // copy_file_range of n bytes at `offset` into `outFd`; bytes copied or -1 (not possible).
    std::int64_t copyTo(int outFd, std::uint64_t offset, std::uint64_t n) const;

    // Where failures go (may be null: not reported). Not owned.
    void setErrorTarget(ReadErrorTarget* target) { errors_ = target; }
    ReadErrorTarget* errorTarget() const { return errors_; }

  private:
    struct BadRange {
        std::uint64_t at = 0;  // in the source
        std::size_t length = 0;
        std::string why;
    };
    void salvage(std::uint64_t at, std::uint8_t* d, std::size_t n, std::size_t unit, int& budget,
                 std::vector<BadRange>& bad) const;
    bool readImpl(std::uint64_t offset, void* dst, std::size_t n, bool quiet,
                  std::string* why = nullptr, bool piecewise = true) const;
    readWriteInterface* source_ = nullptr;
    std::uint64_t start_ = 0, size_ = 0, declared_ = 0;
    ReadErrorTarget* errors_ = nullptr;
};

}  // namespace mudlark
