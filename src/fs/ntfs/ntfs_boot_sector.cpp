#include "fs/ntfs/ntfs_boot_sector.h"

#include "fs/ntfs/ntfs.h"

namespace mudlark {

bool isNtfsBootSector(Bytes s, bool requireOemName) {
    if (s.size() < 512) return false;
    const std::uint8_t* p = s.data();
    if (p[0] != 0xEB || p[1] != 0x52) return false;
    if (requireOemName && (p[3] != 'N' || p[4] != 'T' || p[5] != 'F' || p[6] != 'S')) return false;
    return le16(p + 11) == 512;
}

namespace {

std::optional<FsProbeHit> probeNtfs(Bytes s, ClassifyRoad road) {
    if (!isNtfsBootSector(s, road == ClassifyRoad::Sweep)) return std::nullopt;
    FsProbeHit hit;
    // Signed on disk: a negative count gives a size that no caller accepts.
    const std::int64_t sectors = std::int64_t(le64(s.data() + 40));
    hit.sizeBytes = sectors > 0 ? productOrZero(std::uint64_t(sectors), 512) : 0;
    hit.foundText = "found NTFS %d...";
    // The count leaves out the backup boot sector in the volume's last sector.
    hit.trailingSectors = 1;
    hit.sizeBlanks = "   ";
    // The backup boot sector lies in the volume's last sector, `sectors` in.
    if (sectors > 0) hit.backupCopyAt = sectors;
    // The MFT's first record ("FILE") where the boot sector places it.
    const std::uint64_t mftCluster = le64(s.data() + 48);
    const unsigned spc = s.data()[13];
    if (spc != 0 && spc <= 128 && mftCluster < (std::uint64_t(1) << 40)) {
        hit.confirmSectorIn = std::int64_t(mftCluster * spc);
        hit.confirm = [](const std::uint8_t* q) {
            return q[0] == 'F' && q[1] == 'I' && q[2] == 'L' && q[3] == 'E';
        };
    }
    return hit;
}

}  // namespace

FsDescriptor ntfsFileSystem() {
    FsDescriptor d;
    d.name = "NTFS";
    d.aliases = {"ntfs", "ntfs3", "ntfs-3g"};
    d.cliName = "ntfs";
    d.modes = {ScanMode::Standard, ScanMode::Advanced, ScanMode::Deep};
    d.probe = probeNtfs;
    d.make = [] { return std::unique_ptr<FsReader>(std::make_unique<ntfs>()); };
    return d;
}

}  // namespace mudlark
