#include "fs/ntfs/lznt1.h"

#include <algorithm>
#include <cstring>

namespace mudlark {

namespace {

constexpr std::size_t kChunkSize = 4096;

// Decodes one compressed chunk's data [p, end) into dst[out..]. The back references may not
// reach before the start of the chunk's output.
bool decodeChunk(const std::uint8_t* p, const std::uint8_t* end, std::uint8_t* dst,
                 std::size_t& out, std::size_t capacity) {
    const std::size_t chunkStart = out;
    while (p < end) {
        std::uint8_t flags = *p++;
        for (int bit = 0; bit < 8 && p < end; ++bit, flags >>= 1) {
            if (!(flags & 1)) {
                if (out >= capacity || out - chunkStart >= kChunkSize) return false;
                dst[out++] = *p++;
                continue;
            }
            if (end - p < 2) return false;
            const std::uint16_t token = std::uint16_t(p[0] | (p[1] << 8));
            p += 2;
            const std::size_t pos = out - chunkStart;
            if (pos == 0) return false;  // nothing to refer back to
            // The split between displacement and length moves with the position in the chunk.
            unsigned lengthBits = 12;
            for (std::size_t q = pos - 1; q >= 0x10; q >>= 1) --lengthBits;
            const std::size_t length = (token & ((1u << lengthBits) - 1)) + 3;
            const std::size_t displacement = (token >> lengthBits) + 1;
            if (displacement > pos) return false;
            for (std::size_t i = 0; i < length; ++i) {
                if (out >= capacity || out - chunkStart >= kChunkSize) return false;
                dst[out] = dst[out - displacement];  // forwards: a copy may overlap itself
                ++out;
            }
        }
    }
    return true;
}

}  // namespace

Lznt1Result lznt1Decompress(Bytes src, std::uint8_t* dst, std::size_t capacity) {
    Lznt1Result r;
    std::size_t pos = 0;
    bool first = true;
    while (src.size() - pos >= 2) {
        const std::uint16_t header = le16(&src[pos]);
        const std::size_t sizeField = header & 0x0FFF;
        if (sizeField == 0) break;  // end of the unit
        // Every chunk but the last stands for 4096 bytes: one that decoded short is padded
        // with zeros, so that the following chunks land where they belong.
        if (!first && r.produced % kChunkSize != 0) {
            std::size_t target = std::min(capacity, (r.produced / kChunkSize + 1) * kChunkSize);
            std::memset(dst + r.produced, 0, target - r.produced);
            r.produced = target;
        }
        first = false;
        const std::size_t span = sizeField + 3;  // header included
        if (span > src.size() - pos) {
            r.complete = false;
            break;
        }
        const std::uint8_t* data = &src[pos + 2];
        const std::uint8_t* end = &src[pos] + span;
        if (!(header & 0x8000) && sizeField == 0x0FFF) {
            std::size_t n = std::size_t(end - data);
            if (n > capacity - r.produced) {
                std::memcpy(dst + r.produced, data, capacity - r.produced);
                r.produced = capacity;
                r.complete = false;
                break;
            }
            std::memcpy(dst + r.produced, data, n);
            r.produced += n;
        } else if (!decodeChunk(data, end, dst, r.produced, capacity)) {
            r.complete = false;
            break;
        }
        pos += span;
    }
    return r;
}

}  // namespace mudlark
