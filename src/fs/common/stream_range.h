// Streaming a run of volume bytes into a ByteSink: what every reader does for the extents,
// runs or cluster chains of a file.
#pragma once

#include <cstdint>
#include <vector>

#include "base/byte_sink.h"
#include "disk/volume_view.h"

namespace mudlark {

// Streams `length` bytes at `offset` of the volume into `sink`: copied inside the kernel
// where the source and the sink allow it, otherwise read in blocks of up to `buffer`'s size
// (grown to the run's length, at most 1 MiB, when smaller; keep one buffer per reader). A block that fails is read again in 4 KiB pieces, so only
// what really cannot be read is lost; those bytes, and any beyond the end of the volume, go
// to sink.unreadable() with the reason. Returns false only when the sink failed (sink.error
// says why) or wants no more (sink.full()).
bool streamVolumeRange(const VolumeView& view, std::uint64_t offset, std::uint64_t length,
                       ByteSink& sink, std::vector<std::uint8_t>& buffer);

}  // namespace mudlark
