// What the sector readers of image containers (E01, VHD/VHDX, VMDK, QCOW2, split raw) share:
// the classic seek/read pair served by positional reads, the media size, and a description
// of the container for `mudlark-cli info`.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "disk/read_write_interface.h"

namespace mudlark {

// What an opened source is, and what its container records about itself.
struct ContainerInfo {
    std::string container;  // "raw", "split raw", "E01", "VHD", "VHDX", "VMDK", "QCOW2"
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

}  // namespace mudlark
