// LZNT1, the compression of NTFS compressed files (one compression unit at a time).
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/bytes.h"

namespace mudlark {

struct Lznt1Result {
    std::size_t produced = 0;  // bytes written to the destination
    bool complete = true;      // false: the input was damaged or the output did not fit
};

// Decompresses the chunks of one unit into `dst` (at most `capacity` bytes). A chunk header
// whose size field is 0 ends the unit. A chunk with its compressed bit clear and a full size
// field is stored raw. Never reads outside `src` or writes outside `dst`.
Lznt1Result lznt1Decompress(Bytes src, std::uint8_t* dst, std::size_t capacity);

}  // namespace mudlark
