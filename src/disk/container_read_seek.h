// What the sector readers of image containers (E01, VHD/VHDX, VMDK, QCOW2, split raw) share:
// the classic seek/read pair served by positional reads, the media size, and a description
// of the container for `mudlark-cli info`.
#pragma once

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "disk/read_write_interface.h"

namespace mudlark {

// What an opened source is, and what its container records about itself.
struct ContainerInfo {
    std::string container;  // "raw", "split raw", "E01", "VHD", "VHDX", "VMDK", "QCOW",
    std::uint64_t mediaSize = 0;
    std::uint32_t sectorBytes = 512;
    std::vector<std::string> files;  // the files that make up the image, first one first
    // What the container records (case data, hashes, disk type...), in display order.
    std::vector<std::pair<std::string, std::string>> details;
};

class ContainerReadSeek : public readWriteInterface {
  public:
    bool read(void* destination, std::uint32_t count) override;
    bool seek(std::int64_t offset, std::uint32_t origin) override;
    std::uint64_t sizeBytes() const override { return size_; }
    std::uint32_t sectorBytes() const override { return sectorBytes_; }
    bool isOpen() const override { return open_; }

    // The container and what it records; filled by open().
    const ContainerInfo& info() const { return info_; }

  protected:
    // Sets openError_ to "<what>: <detail>" and returns false (open()'s failure road).
    bool openFailed(const std::string& what, const std::string& detail = {});
    // Clamps a read at the media size: the bytes to ask the container for.
    std::size_t clampToMedia(std::uint64_t offset, std::size_t count) const {
        if (offset >= size_) return 0;
        return std::size_t(std::min<std::uint64_t>(count, size_ - offset));
    }

    // "the <format> image is cut short: <what> at byte <at> of the file lies past its end".
    static std::string cutShortText(const std::string& format, const std::string& what,
                                    std::uint64_t at);
    // Reads `n` bytes at `host` of the image file `fd`, the disk's bytes from `pos` on, into
    // `d`. False with `why` when the read fails or the file ends first (cut short).
    static bool readFileBytes(int fd, std::uint8_t* d, std::size_t n, std::uint64_t host,
                              std::uint64_t pos, const std::string& format, std::string& why);

    // The frame of a positional read over an image mapped by its reader: fails when the
    // reader is not open, clamps the read at the media size, and lets `body(d, want, why)`
    // fill all `want` bytes (true) or say why it could not (false).
    template <typename Body>
    std::int64_t readMapped(std::uint64_t offset, void* destination, std::size_t count,
                            std::string* error, int fd, Body body) const {
        std::string why;
        const std::size_t want = clampToMedia(offset, count);
        if (!open_ || fd < 0)
            why = "the source is not open";
        else if (body(static_cast<std::uint8_t*>(destination), want, why))
            return std::int64_t(want);
        if (error) *error = why;
        return -1;
    }

    // Forgets what open() filled: the reader is closed.
    void resetState() {
        open_ = false;
        size_ = 0;
        position_ = 0;
        info_ = {};
    }

    // A positional read through a container library whose handle is not safe for concurrent
    // use: under the reader's lock, clamped at the media size, `readAt(dst, n, at, why)` is
    // called until the bytes are there. readAt returns the bytes it read, 0 at the end, or -1
    // with `why` set. `check(why)` runs last, still under the lock: false fails the read.
    template <typename ReadAt, typename Check>
    std::int64_t readLocked(std::uint64_t offset, void* destination, std::size_t count,
                            std::string* error, ReadAt readAt, Check check) const {
        std::lock_guard<std::mutex> hold(lock_);
        std::string why;
        if (!open_) why = "the source is not open";
        const std::size_t want = clampToMedia(offset, count);
        auto* d = static_cast<std::uint8_t*>(destination);
        std::size_t got = 0;
        while (why.empty() && got < want) {
            const std::int64_t n = readAt(d + got, want - got, offset + got, why);
            if (n <= 0) break;
            got += std::size_t(n);
        }
        if (why.empty() && !check(why) && why.empty()) why = "read failed";
        if (!why.empty()) {
            if (error) *error = why;
            return -1;
        }
        return std::int64_t(got);
    }
    template <typename ReadAt>
    std::int64_t readLocked(std::uint64_t offset, void* destination, std::size_t count,
                            std::string* error, ReadAt readAt) const {
        return readLocked(offset, destination, count, error, readAt,
                          [](std::string&) { return true; });
    }

    mutable std::mutex lock_;
    std::uint64_t size_ = 0;
    std::uint32_t sectorBytes_ = 512;
    bool open_ = false;
    std::int64_t position_ = 0;
    ContainerInfo info_;
};

// The text of a libyal error (the innermost reason first is what users need: the library
// prints the call chain from the inner failure outwards), freed afterwards.
template <typename Error, typename Sprint, typename Free>
std::string libyalErrorText(Error*& error, Sprint sprint, Free freeFn) {
    if (!error) return {};
    char buf[2048] = {};
    sprint(error, buf, sizeof buf);
    freeFn(&error);
    std::string text(buf);
    // Keep the first line: the deepest call's reason, without the backtrace.
    if (auto nl = text.find('\n'); nl != std::string::npos) text.resize(nl);
    while (!text.empty() && (text.back() == '.' || text.back() == ' ')) text.pop_back();
    return text;
}

// Closes and frees a libyal handle kept as an opaque pointer, and clears it.
template <typename Handle, typename Close, typename Free>
void releaseLibyalHandle(std::intptr_t*& opaque, Close closeFn, Free freeFn) {
    if (!opaque) return;
    auto* h = reinterpret_cast<Handle*>(opaque);
    closeFn(h, nullptr);
    freeFn(&h, nullptr);
    opaque = nullptr;
}

}  // namespace mudlark
