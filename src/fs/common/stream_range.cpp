#include "fs/common/stream_range.h"

#include <algorithm>

namespace mudlark {
namespace {

constexpr std::size_t kBlock = 1u << 20;
constexpr std::size_t kPiece = 4096;

}  // namespace

bool streamVolumeRange(const VolumeView& view, std::uint64_t offset, std::uint64_t length,
                       ByteSink& sink, std::vector<std::uint8_t>& buffer) {
    // Sized for the run (small files cost no large buffer), never above one block.
    const std::size_t want = std::size_t(std::min<std::uint64_t>(length, kBlock));
    if (buffer.size() < want) buffer.resize(want);
    const std::uint64_t size = view.size();
    while (length > 0) {
        if (sink.full()) return false;
        if (offset >= size) {
            // Past the end of the volume (or of the source holding it).
            return sink.unreadable(length, "the file's data lies beyond the end of the volume");
        }
        const std::uint64_t inside = std::min(length, size - offset);
        // In-kernel copy first: no bytes pass through here at all.
        if (view.source()) {
            const std::int64_t copied =
                sink.copyFrom(*view.source(), view.start() + offset, inside);
            if (copied > 0) {
                offset += std::uint64_t(copied);
                length -= std::uint64_t(copied);
                continue;
            }
        }
        const std::size_t n = std::size_t(std::min<std::uint64_t>(inside, buffer.size()));
        if (view.readWhole(offset, buffer.data(), n, nullptr)) {
            if (!sink.write(buffer.data(), n)) return false;
        } else {
            // Piece by piece: keep every piece that can be read (a piece that fails counts as
            // unreadable whole, so the view does not split it further).
            for (std::size_t done = 0; done < n;) {
                const std::size_t k = std::min(kPiece, n - done);
                std::string why;
                if (view.readWhole(offset + done, buffer.data(), k, &why)) {
                    if (!sink.write(buffer.data(), k)) return false;
                } else if (!sink.unreadable(k, "a read error inside the file's data" +
                                                   (why.empty() ? std::string() : ": " + why))) {
                    return false;
                }
                done += k;
            }
        }
        offset += n;
        length -= n;
    }
    return true;
}

}  // namespace mudlark
