#include "disk/volume_view.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace mudlark {

namespace {

// Further reads one failed read may cost while its readable parts are salvaged: a failing
// drive can take seconds over each failed read.
constexpr int kSalvageReads = 48;

}  // namespace

// Reads [at, at + n) of the source (known to lie inside it) after a read of it failed: the
// range is halved and both halves read; a half that fails alone is halved again, down to
// `unit` bytes. When both halves fail the range is taken as bad as a whole (a damaged area,
// not one bad sector), and so is any range once the budget is spent. Bad ranges are zeros and
// noted in `bad` (merged, in order).
void VolumeView::salvage(std::uint64_t at, std::uint8_t* d, std::size_t n, std::size_t unit,
                         int& budget, std::vector<BadRange>& bad) const {
    auto markBad = [&](std::uint64_t from, std::uint8_t* p, std::size_t len, std::string why) {
        std::memset(p, 0, len);
        if (!bad.empty() && bad.back().at + bad.back().length == from)
            bad.back().length += len;
        else
            bad.push_back({from, len, std::move(why)});
    };
    if (n <= unit || budget <= 0) {
        markBad(at, d, n, {});
        return;
    }
    std::size_t half = n / 2 / unit * unit;
    if (half == 0) half = unit;
    const std::uint64_t starts[2] = {at, at + half};
    std::uint8_t* ptrs[2] = {d, d + half};
    const std::size_t lens[2] = {half, n - half};
    bool failed[2] = {false, false};
    std::string why[2];
    for (int i = 0; i < 2; ++i) {
        --budget;
        const std::int64_t got = source_->readDirect(starts[i], ptrs[i], lens[i], &why[i]);
        failed[i] = got != std::int64_t(lens[i]);
        if (got >= 0 && failed[i]) why[i] = "the source ends early";
    }
    if (failed[0] && failed[1]) {
        markBad(at, d, n, why[0]);
        return;
    }
    for (int i = 0; i < 2; ++i) {
        if (!failed[i]) continue;
        const std::size_t before = bad.size();
        salvage(starts[i], ptrs[i], lens[i], unit, budget, bad);
        for (std::size_t k = before; k < bad.size(); ++k)
            if (bad[k].why.empty()) bad[k].why = why[i];
    }
}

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

bool VolumeView::readWhole(std::uint64_t offset, void* dst, std::size_t n, std::string* why) const {
    return readImpl(offset, dst, n, false, why, /*piecewise=*/false);
}

bool VolumeView::readQuiet(std::uint64_t offset, void* dst, std::size_t n) const {
    return readImpl(offset, dst, n, true);
}

bool VolumeView::readImpl(std::uint64_t offset, void* dst, std::size_t n, bool quiet,
                          std::string* whyOut, bool piecewise) const {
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
        const std::size_t unit = std::max<std::size_t>(512, source_->sectorBytes());
        if (got < 0 && piecewise && inside > unit) {
            // Only what the source cannot give is lost: the rest of the range is read again
            // in pieces.
            std::vector<BadRange> bad;
            int budget = kSalvageReads;
            salvage(start_ + offset, d, inside, unit, budget, bad);
            for (BadRange& b : bad) {
                if (b.why.empty()) b.why = why;
                if (errors_) errors_->readError(b.at, b.length, b.why);
                if (whyOut && whyOut->empty()) *whyOut = b.why;
            }
            ok = bad.empty() && ok;
        } else if (got < 0 || std::size_t(got) < inside) {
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
