#include "fs/hfsplus/hfsplus_header.h"

#include "fs/hfsplus/hfsplus.h"
#include "fs/hfsplus/hfsplus_layout.h"

namespace mudlark {

bool isHfsPlusHeader(Bytes s) {
    return s.size() >= 3 && s[0] == 'H' && s[1] == '+' && s[2] == 0x00;
}

std::uint64_t hfsPlusVolumeBytes(Bytes h) {
    if (h.size() < 48) return 0;
    const std::uint64_t blockSize = be32(h.data() + 40);
    const std::uint64_t blocks = be32(h.data() + 44);
    if (!isPowerOfTwo(blockSize) || blockSize < 512) return 0;
    return blockSize * blocks;  // both 32-bit: fits in 64 bits
}

namespace {

// The largest HFS+ volume the sweep accepts, in MiB (a header claiming more is noise).
constexpr std::uint64_t kMaxHfsMib = 20971519;

// An HFS+ or HFSX header ("H+" / "HX" and a zero byte), or an HFS wrapper that embeds an
// HFS+ volume. The reader checks the version and the block size before it trusts the header.
std::optional<FsProbeHit> probeHfsPlus(Bytes s, ClassifyRoad road) {
    const bool hfsx = s.size() >= 3 && s[0] == 'H' && s[1] == 'X' && s[2] == 0;
    std::uint64_t size = 0;
    if (isHfsPlusHeader(s) || hfsx) {
        size = hfsPlusVolumeBytes(s);
    } else if (auto wrapped = hfsplus::decodeWrapper(s)) {
        size = hfsplus::probeVolumeSize(s).value_or(0);
    } else {
        return std::nullopt;
    }
    FsProbeHit hit;
    hit.sizeBytes = productOrZero(size, 1);
    if (road == ClassifyRoad::Sweep) {
        const std::uint64_t mib = std::uint64_t(hit.sizeBytes) >> 20;
        if (mib < 1 || mib > kMaxHfsMib) return std::nullopt;
    }
    hit.foundText = "found HFS+...";
    return hit;
}

}  // namespace

FsDescriptor hfsPlusFileSystem() {
    FsDescriptor d;
    d.name = "HFS+";
    d.aliases = {"hfsplus", "hfs+", "hfsx", "hfs"};
    d.cliName = "hfs+";
    d.modes = {ScanMode::Standard, ScanMode::Deep};
    d.probeOffset = 1024;
    d.probe = probeHfsPlus;
    d.make = [] { return std::unique_ptr<FsReader>(std::make_unique<HFSP>()); };
    return d;
}

}  // namespace mudlark
