// Bounds-checked little- and big-endian field access over untrusted bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace mudlark {

using Bytes = std::span<const std::uint8_t>;

// True when [off, off + len) lies inside a buffer of `size` bytes. Written so it cannot overflow.
constexpr bool fits(std::size_t size, std::size_t off, std::size_t len) {
    return off <= size && len <= size - off;
}

constexpr bool isPowerOfTwo(std::uint64_t v) {
    return v != 0 && (v & (v - 1)) == 0;
}

// a * b as a non-negative signed 64-bit value, or 0 when it does not fit.
inline std::int64_t productOrZero(std::uint64_t a, std::uint64_t b) {
    std::uint64_t r = 0;
    if (__builtin_mul_overflow(a, b, &r) || r > std::uint64_t(INT64_MAX)) return 0;
    return std::int64_t(r);
}

// Unchecked loads: callers check with fits() first (or use ByteReader).
inline std::uint16_t le16(const std::uint8_t* p) {
    return std::uint16_t(p[0] | (p[1] << 8));
}
inline std::uint32_t le32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
           (std::uint32_t(p[3]) << 24);
}
inline std::uint64_t le64(const std::uint8_t* p) {
    return std::uint64_t(le32(p)) | (std::uint64_t(le32(p + 4)) << 32);
}
inline std::uint16_t be16(const std::uint8_t* p) {
    return std::uint16_t((p[0] << 8) | p[1]);
}
inline std::uint32_t be32(const std::uint8_t* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
           std::uint32_t(p[3]);
}
inline std::uint64_t be64(const std::uint8_t* p) {
    return (std::uint64_t(be32(p)) << 32) | std::uint64_t(be32(p + 4));
}

// Checked reader over a span. A field outside the span reads as 0 and clears ok(), so a
// decoder can read a whole header and test once at the end.
class ByteReader {
  public:
    explicit ByteReader(Bytes data) : data_(data) {}
    ByteReader(const void* p, std::size_t n) : data_(static_cast<const std::uint8_t*>(p), n) {}

    std::size_t size() const { return data_.size(); }
    bool ok() const { return ok_; }
    bool has(std::size_t off, std::size_t len) const { return fits(data_.size(), off, len); }

    std::uint8_t u8(std::size_t off) { return has(off, 1) ? data_[off] : fail<std::uint8_t>(); }
    std::uint16_t u16(std::size_t off) {
        return has(off, 2) ? le16(&data_[off]) : fail<std::uint16_t>();
    }
    std::uint32_t u32(std::size_t off) {
        return has(off, 4) ? le32(&data_[off]) : fail<std::uint32_t>();
    }
    std::uint64_t u64(std::size_t off) {
        return has(off, 8) ? le64(&data_[off]) : fail<std::uint64_t>();
    }
    std::uint16_t b16(std::size_t off) {
        return has(off, 2) ? be16(&data_[off]) : fail<std::uint16_t>();
    }
    std::uint32_t b32(std::size_t off) {
        return has(off, 4) ? be32(&data_[off]) : fail<std::uint32_t>();
    }
    std::uint64_t b64(std::size_t off) {
        return has(off, 8) ? be64(&data_[off]) : fail<std::uint64_t>();
    }
    // Sub-span, empty (and ok() cleared) when out of range.
    Bytes sub(std::size_t off, std::size_t len) {
        if (!has(off, len)) return fail<Bytes>();
        return data_.subspan(off, len);
    }
    bool equals(std::size_t off, const char* text, std::size_t len) const {
        return has(off, len) && std::memcmp(&data_[off], text, len) == 0;
    }

  private:
    template <class T>
    T fail() {
        ok_ = false;
        return T{};
    }
    Bytes data_;
    bool ok_ = true;
};

}  // namespace mudlark
