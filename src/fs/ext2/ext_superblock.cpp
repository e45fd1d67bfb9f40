#include "fs/ext2/ext_superblock.h"

namespace mudlark {

std::optional<std::uint64_t> extVolumeBytes(Bytes s) {
    if (s.size() < 512) return std::nullopt;
    const std::uint8_t* p = s.data();
    if (le16(p + 56) != 0xEF53) return std::nullopt;
    const std::uint32_t inodes = le32(p + 0);
    const std::uint64_t blocksLo = le32(p + 4);
    const std::uint32_t firstDataBlock = le32(p + 20);
    const std::uint32_t logBlock = le32(p + 24);
    const std::uint32_t blocksPerGroup = le32(p + 32);
    const std::uint32_t inodesPerGroup = le32(p + 40);
    const std::uint32_t incompat = le32(p + 96);
    if (logBlock > 6 || inodes == 0 || blocksLo == 0 || blocksPerGroup == 0 || inodesPerGroup == 0)
        return std::nullopt;
    const std::uint64_t blockSize = std::uint64_t(1024) << logBlock;
    // 1 KiB blocks start the data at block 1, larger ones at block 0.
    if (firstDataBlock != (blockSize == 1024 ? 1u : 0u)) return std::nullopt;
    if (blocksPerGroup > blockSize * 8 || inodesPerGroup > blockSize * 8) return std::nullopt;
    std::uint64_t blocks = blocksLo;
    if (incompat & 0x80) blocks |= std::uint64_t(le32(p + 336)) << 32;  // 64bit feature
    const std::uint64_t groups = (blocks - firstDataBlock + blocksPerGroup - 1) / blocksPerGroup;
    if (groups == 0 || std::uint64_t(inodesPerGroup) * groups < inodes) return std::nullopt;
    const std::int64_t bytes = productOrZero(blocks, blockSize);
    if (bytes == 0) return std::nullopt;
    return std::uint64_t(bytes);
}

namespace {

std::optional<FsProbeHit> probeExt(Bytes s, ClassifyRoad) {
    const auto bytes = extVolumeBytes(s);
    if (!bytes) return std::nullopt;
    FsProbeHit hit;
    hit.sizeBytes = std::int64_t(*bytes);
    hit.foundText = "found extx...";
    return hit;
}

}  // namespace

FsDescriptor extFileSystem() {
    FsDescriptor d;
    d.name = "extX";
    d.aliases = {"ext2", "ext3", "ext4", "ext", "extx", "ext4dev"};
    d.cliName = "ext";
    d.modes = {ScanMode::Standard};
    d.probeOffset = 1024;
    d.probe = probeExt;
    d.swept = false;
    return d;
}

}  // namespace mudlark
