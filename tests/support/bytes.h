// Integers written into and read from the bytes that tests build by hand: little-endian (the
// PC file systems and partition tables) and big-endian (HFS+), 16, 32 and 64 bits wide.
// Each comes as a raw-pointer form and as a form taking a byte container (std::vector,
// std::array, std::string) and an offset; the container form checks that the field fits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ranges>
#include <stdexcept>
#include <type_traits>

namespace mudlark::test {

namespace detail {

template <class T>
void putLe(std::uint8_t* p, T v) {
    for (std::size_t i = 0; i < sizeof(T); ++i) p[i] = std::uint8_t(v >> (8 * i));
}
template <class T>
void putBe(std::uint8_t* p, T v) {
    for (std::size_t i = 0; i < sizeof(T); ++i) p[i] = std::uint8_t(v >> (8 * (sizeof(T) - 1 - i)));
}
template <class T>
T getLe(const std::uint8_t* p) {
    T v = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) v = T(v | T(T(p[i]) << (8 * i)));
    return v;
}
template <class T>
T getBe(const std::uint8_t* p) {
    T v = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) v = T(T(v << 8) | p[i]);
    return v;
}

// Contiguous containers of single bytes: std::vector<std::uint8_t>, std::array, std::string.
template <class C>
concept ByteContainer = std::ranges::contiguous_range<C> && std::ranges::sized_range<C> &&
                        (sizeof(std::ranges::range_value_t<C>) == 1) &&
                        std::is_integral_v<std::ranges::range_value_t<C>>;

// The address of `width` bytes at `at` in `c`; throws when they do not all lie in it.
template <ByteContainer C>
auto field(C& c, std::size_t at, std::size_t width) {
    const std::size_t size = std::ranges::size(c);
    if (at > size || width > size - at) throw std::out_of_range("byte field beyond the buffer");
    using Byte = std::conditional_t<std::is_const_v<C>, const std::uint8_t, std::uint8_t>;
    return reinterpret_cast<Byte*>(std::ranges::data(c)) + at;
}

}  // namespace detail

inline void put16le(std::uint8_t* p, std::uint16_t v) {
    detail::putLe(p, v);
}
inline void put32le(std::uint8_t* p, std::uint32_t v) {
    detail::putLe(p, v);
}
inline void put64le(std::uint8_t* p, std::uint64_t v) {
    detail::putLe(p, v);
}
inline void put16be(std::uint8_t* p, std::uint16_t v) {
    detail::putBe(p, v);
}
inline void put32be(std::uint8_t* p, std::uint32_t v) {
    detail::putBe(p, v);
}
inline void put64be(std::uint8_t* p, std::uint64_t v) {
    detail::putBe(p, v);
}

inline std::uint16_t get16le(const std::uint8_t* p) {
    return detail::getLe<std::uint16_t>(p);
}
inline std::uint32_t get32le(const std::uint8_t* p) {
    return detail::getLe<std::uint32_t>(p);
}
inline std::uint64_t get64le(const std::uint8_t* p) {
    return detail::getLe<std::uint64_t>(p);
}
inline std::uint16_t get16be(const std::uint8_t* p) {
    return detail::getBe<std::uint16_t>(p);
}
inline std::uint32_t get32be(const std::uint8_t* p) {
    return detail::getBe<std::uint32_t>(p);
}
inline std::uint64_t get64be(const std::uint8_t* p) {
    return detail::getBe<std::uint64_t>(p);
}

template <detail::ByteContainer C>
void put16le(C& c, std::size_t at, std::uint16_t v) {
    put16le(detail::field(c, at, 2), v);
}
template <detail::ByteContainer C>
void put32le(C& c, std::size_t at, std::uint32_t v) {
    put32le(detail::field(c, at, 4), v);
}
template <detail::ByteContainer C>
void put64le(C& c, std::size_t at, std::uint64_t v) {
    put64le(detail::field(c, at, 8), v);
}
template <detail::ByteContainer C>
void put16be(C& c, std::size_t at, std::uint16_t v) {
    put16be(detail::field(c, at, 2), v);
}
template <detail::ByteContainer C>
void put32be(C& c, std::size_t at, std::uint32_t v) {
    put32be(detail::field(c, at, 4), v);
}
template <detail::ByteContainer C>
void put64be(C& c, std::size_t at, std::uint64_t v) {
    put64be(detail::field(c, at, 8), v);
}

template <detail::ByteContainer C>
std::uint16_t get16le(const C& c, std::size_t at) {
    return get16le(detail::field(c, at, 2));
}
template <detail::ByteContainer C>
std::uint32_t get32le(const C& c, std::size_t at) {
    return get32le(detail::field(c, at, 4));
}
template <detail::ByteContainer C>
std::uint64_t get64le(const C& c, std::size_t at) {
    return get64le(detail::field(c, at, 8));
}
template <detail::ByteContainer C>
std::uint16_t get16be(const C& c, std::size_t at) {
    return get16be(detail::field(c, at, 2));
}
template <detail::ByteContainer C>
std::uint32_t get32be(const C& c, std::size_t at) {
    return get32be(detail::field(c, at, 4));
}
template <detail::ByteContainer C>
std::uint64_t get64be(const C& c, std::size_t at) {
    return get64be(detail::field(c, at, 8));
}

}  // namespace mudlark::test
