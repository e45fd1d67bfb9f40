#include "disk/map_file_read_seek.h"

#include <cstdio>
#include <cstring>

namespace mudlark {

MapFileReadSeek::MapFileReadSeek(std::unique_ptr<readWriteInterface> inner, RescueMap map)
    : inner_(std::move(inner)), map_(std::move(map)) {
    inner_->baseOffset = 0;
    size_ = inner_->sizeBytes();
    sectorBytes_ = inner_->sectorBytes();
    open_ = inner_->isOpen();
}

bool MapFileReadSeek::open(std::string path) {
    openError_.clear();
    info_.files.push_back(path);
    return open_;
}

std::int64_t MapFileReadSeek::readDirect(std::uint64_t offset, void* destination, std::size_t count,
                                         std::string* error) const {
    const std::int64_t got = inner_->readDirect(offset, destination, count, error);
    if (got <= 0) return got;
    RescueMap::Block gap;
    if (!map_.firstMissing(offset, std::uint64_t(got), gap)) return got;
    // Bytes that were not rescued are zeros in the image file (or whatever ddrescue's
    // --fill left there): never hand them out as data.
    auto* d = static_cast<std::uint8_t*>(destination);
    std::uint64_t at = gap.pos;
    const std::uint64_t end = offset + std::uint64_t(got);
    RescueMap::Block g = gap;
    while (true) {
        std::memset(d + (g.pos - offset), 0, std::size_t(g.size));
        at = g.pos + g.size;
        if (at >= end || !map_.firstMissing(at, end - at, g)) break;
    }
    if (error) {
        char where[64];
        std::snprintf(where, sizeof where, "%llu", static_cast<unsigned long long>(gap.pos));
        *error = std::string("not rescued (ddrescue map: ") + RescueMap::statusText(gap.status) +
                 " at byte " + where + ")";
    }
    return -1;
}

std::int64_t MapFileReadSeek::copyTo(int outFd, std::int64_t offset, std::uint64_t count) {
    if (offset < 0) return -1;
    RescueMap::Block gap;
    // Only wholly rescued ranges go the direct road; the rest is read (and reported) above.
    if (map_.firstMissing(std::uint64_t(offset), count, gap)) return -1;
    return inner_->copyTo(outFd, offset, count);
}

}  // namespace mudlark
