// A sector reader over another one, for an image that GNU ddrescue rescued only in part: its
// map file says which bytes were rescued. A read that touches bytes the map does not mark as
// rescued fails with the reason (the rescued bytes of it are still filled in), so the
// readers above report the file that holds them as damaged instead of saving zeros as data.
#pragma once

#include <memory>

#include "disk/container_read_seek.h"
#include "disk/rescue_map.h"

namespace mudlark {

class MapFileReadSeek : public ContainerReadSeek {
  public:
    MapFileReadSeek(std::unique_ptr<readWriteInterface> inner, RescueMap map);

    // The inner reader is already open; this only records `path` as the map's name.
    bool open(std::string path) override;
    std::int64_t readDirect(std::uint64_t offset, void* destination, std::size_t count,
                            std::string* error = nullptr) const override;
    std::int64_t copyTo(int outFd, std::int64_t offset, std::uint64_t count) override;

    const RescueMap& map() const { return map_; }
    readWriteInterface& inner() const { return *inner_; }

  private:
    std::unique_ptr<readWriteInterface> inner_;
    RescueMap map_;
};

}  // namespace mudlark
