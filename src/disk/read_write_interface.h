// The abstract sector reader: every byte taken from a disk passes through one of these.
// Byte-addressed; positions given to seek() are relative to the public baseOffset, which a
// file-system reader sets to the first byte of its volume.
#pragma once

#include <cstdint>
#include <string>

namespace mudlark {

class readWriteInterface {
  public:
    virtual ~readWriteInterface() = default;

    // Opens a block device or an image file read-only. On success sets the shared
    // totalSectors; on failure shows "invalid handle ..." and returns false.
    virtual bool open(std::string path) = 0;
    // Reads `count` bytes at the current position. True only if all of them arrived; a
    // short read leaves zeros after the bytes that arrived, a read that gets nothing leaves
    // the destination untouched; a count of 0 is true.
    virtual bool read(void* /*destination*/, std::uint32_t /*count*/) { return true; }
    // Moves the position to offset + baseOffset (origin 0 = start, 1 = current, 2 = end).
    virtual bool seek(std::int64_t /*offset*/, std::uint32_t /*origin*/) { return true; }

    // Convenience for decoders: seek(offset, 0) then read.
    bool readAt(std::int64_t offset, void* destination, std::uint32_t count) {
        return seek(offset, 0) && read(destination, count);
    }
    // Copies `count` bytes at `offset` (relative to baseOffset) straight into the open file
    // `outFd` at its current position, without passing them through the caller. Returns the
    // bytes copied (fewer at the end of the source), or -1 when this reader cannot copy
    // directly: the caller then reads and writes itself.
    virtual std::int64_t copyTo(int /*outFd*/, std::int64_t /*offset*/, std::uint64_t /*count*/) {
        return -1;
    }
    // Size of the opened object in bytes (0 when unopened).
    virtual std::uint64_t sizeBytes() const { return 0; }
    virtual bool isOpen() const { return false; }

    std::int64_t baseOffset = 0;
};

}  // namespace mudlark
