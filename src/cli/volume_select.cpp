// Resolving SOURCE [VOLUME] into a VolumeEntry for the volume commands.
#include <array>
#include <cstring>

#include "cli/cli_common.h"
#include "disk/mudlark_state.h"
#include "fs/common/text.h"

namespace mudlark::cli {
namespace {

std::string fsFromOption(const std::string& fs) {
    std::string f = toLowerAscii(fs);
    if (f == "ntfs") return "NTFS";
    if (f == "fat16") return "FAT16";
    if (f == "fat32") return "FAT32";
    if (f == "exfat") return "exFAT";
    if (f == "ext" || f == "ext2" || f == "ext3") return "extX";
    if (f == "hfs+" || f == "hfsplus") return "HFS+";
    return {};
}

// A first look at a boot sector by its file-system strings.
std::string sniffBootSector(readWriteInterface& r, std::int64_t sector) {
    std::array<std::uint8_t, 512> b{};
    r.baseOffset = 0;
    if (!r.readAt(sector * 512, b.data(), 512)) return {};
    if (b[510] != 0x55 || b[511] != 0xAA) return {};
    if (std::memcmp(&b[3], "NTFS    ", 8) == 0) return "NTFS";
    if (std::memcmp(&b[3], "EXFAT   ", 8) == 0) return "exFAT";
    if (std::memcmp(&b[82], "FAT32   ", 8) == 0) return "FAT32";
    if (std::memcmp(&b[54], "FAT16   ", 8) == 0) return "FAT16";
    return {};
}

}  // namespace

bool openVolume(const VolumeArgs& a, VolumeEntry& out) {
    auto& st = sharedState();
    st.reader = std::make_unique<FileReadSeek>();
    if (!st.reader->open(a.source)) {
        fail("cannot open " + a.source);
        return false;
    }
    std::uint64_t totalMib = st.reader->sizeBytes() / 1048576;
    out = VolumeEntry{};
    if (a.startSector) {
        if (*a.startSector < 0 || std::uint64_t(*a.startSector) >= st.totalSectors) {
            fail("start sector outside the source");
            return false;
        }
        out.startSector = *a.startSector;
        out.devicePath = "0";
        out.fileSystem = a.fs.empty() ? sniffBootSector(*st.reader, out.startSector) : fsFromOption(a.fs);
        std::uint64_t mib = a.sizeMib ? std::uint64_t(*a.sizeMib)
                                      : (st.totalSectors - std::uint64_t(out.startSector)) / 2048;
        out.sizeText = std::to_string(mib) + "  MB";
        if (out.fileSystem.empty()) {
            fail("no known file system at sector " + std::to_string(out.startSector) + " (use --fs)");
            return false;
        }
        return true;
    }
    if (a.partition) {
        fail("--partition is not available yet");
        return false;
    }
    std::string fs = a.fs.empty() ? sniffBootSector(*st.reader, 0) : fsFromOption(a.fs);
    if (fs.empty()) {
        fail("SOURCE is not a volume; pick one with --partition N or --start-sector S");
        return false;
    }
    out.fileSystem = fs;
    out.devicePath = a.source;
    out.sizeText = std::to_string(totalMib) + "  MB";
    out.startSector = 0;
    return true;
}

}  // namespace mudlark::cli
