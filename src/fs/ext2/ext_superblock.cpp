#include "fs/ext2/ext_superblock.h"

#include "fs/ext2/ext2.h"
#include "fs/ext2/ext_layout.h"

namespace mudlark {

std::optional<std::uint64_t> extVolumeBytes(Bytes s) {
    // The reader's own superblock test; a copy kept in a later group does not start a volume.
    return ext::probeSuperblock(s);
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
    d.make = [] { return std::unique_ptr<FsReader>(std::make_unique<ext2Class>()); };
    return d;
}

}  // namespace mudlark
