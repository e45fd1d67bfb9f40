#include "disk/volume_view.h"

#include <algorithm>
#include <cstring>

namespace mudlark {

VolumeView::VolumeView(readWriteInterface* source, std::uint64_t startByte, std::uint64_t sizeBytes)
    : source_(source), start_(startByte) {
    const std::uint64_t total = source ? source->sizeBytes() : 0;
    const std::uint64_t inside = startByte < total ? total - startByte : 0;
    declared_ = sizeBytes == 0 ? inside : sizeBytes;
    size_ = std::min(declared_, inside);
}

bool VolumeView::read(std::uint64_t offset, void* dst, std::size_t n) const {
    return readImpl(offset, dst, n, false);
}

bool VolumeView::read(std::uint64_t offset, void* dst, std::size_t n, std::string* why) const {
    return readImpl(offset, dst, n, false, why);
}

bool VolumeView::readQuiet(std::uint64_t offset, void* dst, std::size_t n) const {
    return readImpl(offset, dst, n, true);
}

bool VolumeView::readImpl(std::uint64_t offset, void* dst, std::size_t n, bool quiet,
                          std::string* whyOut) const {
    if (n == 0) return true;
    auto* d = static_cast<std::uint8_t*>(dst);
    if (!source_) {
        std::memset(d, 0, n);
        return false;
    }
    // What lies inside the source; the rest is zeros and reported as outside it.
    const std::size_t inside =
        offset >= size_ ? 0 : std::size_t(std::min<std::uint64_t>(n, size_ - offset));
    bool ok = inside == n;
    if (inside > 0) {
        std::string why;
        const std::int64_t got = source_->readDirect(start_ + offset, d, inside, &why);
        if (got < 0 || std::size_t(got) < inside) {
            const std::size_t have = got < 0 ? 0 : std::size_t(got);
            std::memset(d + have, 0, inside - have);
            if (got >= 0) why = "the source ends early";
            if (errors_) errors_->readError(start_ + offset + have, inside - have, why);
            if (whyOut && whyOut->empty()) *whyOut = why;
            ok = false;
        }
    }
    if (inside < n) {
        std::memset(d + inside, 0, n - inside);
        if (errors_ && !quiet)
            errors_->readError(start_ + offset + inside, n - inside,
                               "beyond the end of the source");
        if (whyOut && whyOut->empty()) *whyOut = "beyond the end of the source";
    }
    return ok;
}

std::int64_t VolumeView::copyTo(int outFd, std::uint64_t offset, std::uint64_t n) const {
    if (!source_ || offset > size_ || n > size_ - offset) return -1;
    if (start_ + offset > std::uint64_t(INT64_MAX)) return -1;
    return source_->copyTo(outFd, std::int64_t(start_ + offset), n);
}

}  // namespace mudlark
