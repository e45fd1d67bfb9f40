// The sector reader the wizard's pages create: open(path) opens whatever openSource knows
// (a device, a raw or split image, E01, VHD/VHDX, VMDK, QCOW2), over a ddrescue map file when
// one was given, and every read goes to that reader. Pages that re-open the source by its
// path get the same container again.
#pragma once

#include <memory>
#include <string>

#include "disk/container_read_seek.h"
#include "disk/read_write_interface.h"

namespace mudlark {

class SourceReadSeek : public readWriteInterface {
  public:
    explicit SourceReadSeek(std::string mapFile = {}) : mapFile_(std::move(mapFile)) {}

    // False with openError() set ("<path>: <reason>"); info().container then names the
    // container that could not be opened ("" for a raw file or device).
    bool open(std::string path) override;
    bool read(void* destination, std::uint32_t count) override;
    bool seek(std::int64_t offset, std::uint32_t origin) override;
    std::int64_t readDirect(std::uint64_t offset, void* destination, std::size_t count,
                            std::string* error = nullptr) const override;
    std::int64_t copyTo(int outFd, std::int64_t offset, std::uint64_t count) override;
    std::uint64_t sizeBytes() const override { return inner_ ? inner_->sizeBytes() : 0; }
    std::uint32_t sectorBytes() const override { return inner_ ? inner_->sectorBytes() : 512; }
    bool isOpen() const override { return inner_ && inner_->isOpen(); }

    const ContainerInfo& info() const { return info_; }
    const std::string& mapFile() const { return mapFile_; }
    // The path last given to open().
    const std::string& path() const { return path_; }

  private:
    std::string path_;
    std::string mapFile_;
    std::unique_ptr<readWriteInterface> inner_;
    ContainerInfo info_;
};

}  // namespace mudlark
