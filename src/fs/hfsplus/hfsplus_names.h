// HFS+ names: UTF-16 (big-endian on disk) in the canonical decomposed form the catalog keeps,
// turned into UTF-8 in NFC, the composed form Linux users type and other programs expect.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mudlark::hfsplus {

// Composes a sequence of code points to NFC in place (canonical reordering of combining
// marks, then canonical composition, Hangul included).
void composeNfc(std::vector<char32_t>& cps);

// `units` UTF-16BE code units at `p` to UTF-8 NFC. Unpaired surrogates become U+FFFD; NUL
// units (the private folders' names start with four of them) become '^'.
std::string nameToUtf8(const std::uint8_t* p, std::size_t units);
// UTF-8 text in NFC (names as another tool prints them, for comparisons).
std::string utf8ToNfc(std::string_view utf8);
// The same, appended to `out`.
void appendName(std::string& out, const std::uint8_t* p, std::size_t units);

}  // namespace mudlark::hfsplus
