#include "disk/drive_enum.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "base/bytes.h"
#include "fs/common/text.h"

namespace mudlark {
namespace {

namespace fs = std::filesystem;

// Blanks, tabs and line ends at both ends (sysfs files end with a newline).
std::string trimSpace(const std::string& s) {
    const char* ws = " \t\r\n";
    const std::size_t b = s.find_first_not_of(ws);
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

std::string readSmallFile(const fs::path& p) {
    std::ifstream in(p);
    if (!in) return {};
    std::string s;
    std::getline(in, s, '\0');
    if (s.size() > 4096) s.resize(4096);
    return s;
}

// A sysfs "size" file: 512-byte sectors, whatever the device's own sector size.
bool readSysSize(const fs::path& p, std::uint64_t& bytes) {
    const std::string s = trimSpace(readSmallFile(p));
    if (s.empty() || s.find_first_not_of("0123456789") != std::string::npos || s.size() > 19)
        return false;
    const std::uint64_t sectors = std::stoull(s);
    if (sectors > UINT64_MAX / 512) return false;
    bytes = sectors * 512;
    return true;
}

// "sda2" < "sda10", "nvme0n1" < "nvme10n1": digit runs compared as numbers.
bool naturalLess(const std::string& a, const std::string& b) {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (std::isdigit(static_cast<unsigned char>(a[i])) &&
            std::isdigit(static_cast<unsigned char>(b[j]))) {
            std::size_t i2 = i, j2 = j;
            while (i2 < a.size() && a[i2] == '0') ++i2;
            while (j2 < b.size() && b[j2] == '0') ++j2;
            std::size_t ie = i2, je = j2;
            while (ie < a.size() && std::isdigit(static_cast<unsigned char>(a[ie]))) ++ie;
            while (je < b.size() && std::isdigit(static_cast<unsigned char>(b[je]))) ++je;
            if (ie - i2 != je - j2) return ie - i2 < je - j2;
            const int c = a.compare(i2, ie - i2, b, j2, je - j2);
            if (c != 0) return c < 0;
            i = ie, j = je;
            continue;
        }
        if (a[i] != b[j]) return a[i] < b[j];
        ++i, ++j;
    }
    return a.size() - i < b.size() - j;
}

// mountinfo escapes blanks, tabs, newlines and backslashes as \ooo.
std::string unescapeMountField(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '3' &&
            s[i + 2] >= '0' && s[i + 2] <= '7' && s[i + 3] >= '0' && s[i + 3] <= '7') {
            out.push_back(char((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0')));
            i += 3;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

}  // namespace

std::string volumeSizeText(std::uint64_t bytes) {
    return std::to_string(bytes / 1048576) + "  MB";
}

std::vector<DriveInfo> enumerateDrives(const std::string& sysBlock, const std::string& devRoot) {
    std::vector<DriveInfo> drives;
    std::error_code ec;
    for (const auto& d : fs::directory_iterator(sysBlock, ec)) {
        const fs::path dir = d.path();
        const std::string name = dir.filename().string();
        if (fs::exists(dir / "partition", ec)) continue;  // a partition, not a disk
        DriveInfo info;
        if (!readSysSize(dir / "size", info.sizeBytes) || info.sizeBytes == 0) continue;
        info.name = name;
        std::string devName = name;
        std::replace(devName.begin(), devName.end(), '!', '/');  // "cciss!c0d0"
        info.devicePath = devRoot + "/" + devName;
        info.model = trimSpace(readSmallFile(dir / "device" / "model"));
        drives.push_back(std::move(info));
    }
    std::sort(drives.begin(), drives.end(),
              [](const DriveInfo& a, const DriveInfo& b) { return naturalLess(a.name, b.name); });
    for (std::size_t i = 0; i < drives.size(); ++i) {
        drives[i].number = int(i);
        drives[i].displayName = drives[i].model.empty() ? drives[i].devicePath : drives[i].model;
    }
    return drives;
}

std::string productFileSystemName(const std::string& type, const std::string& device) {
    const std::string t = toLowerAscii(type);
    if (t == "ntfs" || t == "ntfs3") return "NTFS";
    if (t == "exfat") return "exFAT";
    if (t == "ext2" || t == "ext3") return "extX";
    if (t == "hfsplus") return "HFS+";
    if (t == "vfat" || t == "msdos" || t == "fuseblk") {
        // Which FAT, or which FUSE file system, only the boot sector tells.
        std::array<std::uint8_t, 512> b{};
        const int fd = device.empty() ? -1 : ::open(device.c_str(), O_RDONLY | O_CLOEXEC);
        bool got = false;
        if (fd >= 0) {
            got = ::pread(fd, b.data(), b.size(), 0) == ssize_t(b.size());
            ::close(fd);
        }
        if (got && b[510] == 0x55 && b[511] == 0xAA) {
            if (std::memcmp(&b[3], "NTFS", 4) == 0) return "NTFS";
            if (std::memcmp(&b[3], "EXFAT", 5) == 0) return "exFAT";
            if (t != "fuseblk") return le16(&b[22]) == 0 ? "FAT32" : "FAT";
        }
        if (t == "fuseblk") return "NTFS";  // ntfs-3g, by far the most common
        return "FAT";
    }
    return type;
}

std::vector<VolumeEntry> enumerateVolumes(const std::string& mountinfo,
                                          const std::string& sysRoot) {
    std::map<std::string, VolumeEntry> byMountPoint;
    std::vector<std::string> seenDevices;
    std::ifstream in(mountinfo);
    std::string line;
    while (std::getline(in, line)) {
        // ID PARENT MAJ:MIN ROOT MOUNTPOINT OPTIONS [OPTIONAL...] - TYPE SOURCE SUPEROPTIONS
        std::istringstream ls(line);
        std::vector<std::string> f;
        for (std::string w; ls >> w;) f.push_back(w);
        const auto dash = std::find(f.begin(), f.end(), "-");
        if (f.size() < 6 || dash == f.end() || f.end() - dash < 3) continue;
        const std::string majMin = f[2];
        const std::string root = unescapeMountField(f[3]);
        const std::string mountPoint = unescapeMountField(f[4]);
        const std::string type = *(dash + 1);
        const std::string source = unescapeMountField(*(dash + 2));
        if (root != "/" || source.rfind("/dev/", 0) != 0) continue;  // bind mounts, virtual
        std::uint64_t bytes = 0;
        const bool anonymous = majMin.rfind("0:", 0) == 0;  // btrfs and the like
        if (anonymous ||
            !readSysSize(fs::path(sysRoot) / "dev" / "block" / majMin / "size", bytes)) {
            std::error_code ec;
            fs::path real = fs::weakly_canonical(source, ec);
            const std::string name = (ec ? fs::path(source) : real).filename().string();
            if (!readSysSize(fs::path(sysRoot) / "class" / "block" / name / "size", bytes))
                continue;
        }
        const std::string deviceKey = anonymous ? source : majMin;
        if (std::find(seenDevices.begin(), seenDevices.end(), deviceKey) != seenDevices.end())
            continue;
        seenDevices.push_back(deviceKey);
        VolumeEntry e;
        e.fileSystem = productFileSystemName(type, source);
        e.rootPath = mountPoint;
        e.devicePath = source;
        e.sizeText = volumeSizeText(bytes);
        e.startSector = 0;
        byMountPoint.emplace(mountPoint, std::move(e));
    }
    std::vector<VolumeEntry> out;
    for (auto& [mp, e] : byMountPoint) out.push_back(std::move(e));
    return out;
}

}  // namespace mudlark
