// A volume's size from its entry's size text, for readers whose boot sector cannot say and
// for regions taken from a volume entry.
#pragma once

#include <cstdint>
#include <string>

namespace mudlark {

// The size text ("100  MB") gives whole MiB, rounded down. `available` is what the source
// holds from the volume's start: the result never exceeds it, and is widened to it when it
// lies less than 1 MiB further (the part the rounding left out) or when the text holds no
// size.
std::uint64_t volumeSizeHint(const std::string& sizeText, std::uint64_t available);

}  // namespace mudlark
