// The abstract sector reader: every byte taken from a disk passes through one of these.
// Two ways to read: positional reads at absolute byte offsets (readDirect, what the volume
// views and every reader use; safe from several threads at once), and the classic
// seek/read pair relative to the public baseOffset (kept for callers that walk a source
// sequentially on one thread).
#pragma once

#include <cstdint>
#include <string>

namespace mudlark {

class readWriteInterface {
  public:
    virtual ~readWriteInterface() = default;

    // Opens a block device, an image file or a container read-only. False on failure, with
    // openError() saying why (the system's error text); nothing is shown: the faces decide.
    virtual bool open(std::string path) = 0;
    // Reads `count` bytes at the current position. True only if all of them arrived; a
    // short read leaves zeros after the bytes that arrived, a read that gets nothing leaves
    // the destination untouched; a count of 0 is true.
    virtual bool read(void* /*destination*/, std::uint32_t /*count*/) { return true; }
    // Moves the position to offset + baseOffset (origin 0 = start, 1 = current, 2 = end).
    virtual bool seek(std::int64_t /*offset*/, std::uint32_t /*origin*/) { return true; }

    // Reads up to `count` bytes at absolute byte `offset` (baseOffset is not applied, the
    // position does not move). Returns the bytes read: fewer than `count` only at the end of
    // the source; -1 when the read failed, with `error` (when given) set to the reason.
    virtual std::int64_t readDirect(std::uint64_t offset, void* destination, std::size_t count,
                                    std::string* error = nullptr) const = 0;

    // Convenience for decoders: seek(offset, 0) then read.
    bool readAt(std::int64_t offset, void* destination, std::uint32_t count) {
        return seek(offset, 0) && read(destination, count);
    }
    // Copies `count` bytes at absolute byte `offset` straight into the open file `outFd` at
    // its current position, without passing them through the caller. Returns the bytes
    // copied (fewer at the end of the source), or -1 when this reader cannot copy directly:
    // the caller then reads and writes itself.
    virtual std::int64_t copyTo(int /*outFd*/, std::int64_t /*offset*/, std::uint64_t /*count*/) {
        return -1;
    }
    // Size of the opened object in bytes (0 when unopened).
    virtual std::uint64_t sizeBytes() const { return 0; }
    // Bytes per sector the medium reports (512 for images and most drives).
    virtual std::uint32_t sectorBytes() const { return 512; }
    virtual bool isOpen() const { return false; }
    // Why the last open() failed ("" after a successful one).
    const std::string& openError() const { return openError_; }
    // The errno value of that failure (0 after a successful open).
    int openErrno() const { return openErrno_; }
    // What to tell the user beside the system's text: a hint when permission was refused to
    // a user who is not root (reading a drive needs root or the 'disk' group), else "".
    static std::string openHint(int err, bool isRoot);

    std::int64_t baseOffset = 0;

  protected:
    // The absolute position seek() moves to: offset + baseOffset + the origin's base (0 =
    // start, 1 = `position`, 2 = `size`). False for another origin, an overflow or a
    // negative result.
    bool seekTarget(std::int64_t offset, std::uint32_t origin, std::int64_t position,
                    std::uint64_t size, std::int64_t& out) const {
        std::int64_t base = 0;
        if (origin == 1)
            base = position;
        else if (origin == 2)
            base = std::int64_t(size);
        else if (origin != 0)
            return false;
        std::int64_t sum = 0;
        if (__builtin_add_overflow(offset, baseOffset, &sum)) return false;
        if (__builtin_add_overflow(sum, base, &sum)) return false;
        if (sum < 0) return false;
        out = sum;
        return true;
    }

    std::string openError_;
    int openErrno_ = 0;
};

}  // namespace mudlark
