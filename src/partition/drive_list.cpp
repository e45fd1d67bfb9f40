/*
 * Builds the drive page's lists from sysfs and a mountinfo file: whole disks come from
 * <sysRoot>/block, and mounted volumes from mount lines whose source is under /dev/. Sizes come
 * from each device's sysfs size file, and a missing file gives 0. File-system names come from the
 * registry, except for vfat, whose boot sector is read to choose between FAT16 and FAT32.
 */
#include "partition/drive_list.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "base/bytes.h"
#include "disk/mountinfo.h"
#include "fs/registry.h"

namespace mudlark {
namespace {

namespace fs = std::filesystem;

// Only the first line is read, and surrounding white space is trimmed from it; a missing file
// gives an empty string.
std::string readTrimmed(const fs::path& p) {
    std::ifstream in(p);
    if (!in) return {};
    std::string s;
    std::getline(in, s);
    auto notSpace = [](unsigned char c) { return !std::isspace(c); };
    s.erase(s.begin(), std::find_if(s.begin(), s.end(), notSpace));
    s.erase(std::find_if(s.rbegin(), s.rend(), notSpace).base(), s.end());
    return s;
}

// sysfs sizes count 512-byte units; empty or non-numeric text gives 0 through the caught
// exception.
std::uint64_t sectorsToBytes(const std::string& text) {
    if (text.empty()) return 0;
    try {
        return std::stoull(text) * 512ull;
    } catch (...) {
        return 0;
    }
}

// FAT16 or FAT32 from the boot sector: FAT32 keeps its FAT size in the 32-bit field only.
std::string fatKind(const std::string& device) {
    // Any open or read failure reports FAT32; a nonzero 16-bit sectors-per-FAT at offset 22
    // reports FAT16.
    int fd = ::open(device.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "FAT32";
    std::uint8_t b[512] = {};
    ssize_t n = ::pread(fd, b, sizeof b, 0);
    ::close(fd);
    if (n != ssize_t(sizeof b)) return "FAT32";
    if (le16(b + 22) != 0) return "FAT16";
    return "FAT32";
}

}  // namespace

std::string volumeSizeText(std::uint64_t bytes) {
    char buf[32];
    // Whole MiB, truncated: 1,610,612,736 bytes gives "1536  MB", and anything under 1 MiB gives
    // "0  MB".
    std::snprintf(buf, sizeof buf, "%llu  MB", (unsigned long long)(bytes / 1048576ull));
    return buf;
}

std::string productFileSystemName(const std::string& t) {
    // A registry match prefers its mountedName; an unknown type is upper-cased as it stands, so
    // "btrfs" becomes "BTRFS".
    if (const FsDescriptor* d = findFileSystem(t))
        return d->mountedName.empty() ? d->name : d->mountedName;
    std::string up = t;
    for (auto& c : up) c = char(std::toupper((unsigned char)c));
    return up;
}

std::vector<PhysicalDrive> listPhysicalDrives(const std::string& sysRoot) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(fs::path(sysRoot) / "block", ec))
        names.push_back(e.path().filename().string());
    // Sorting makes the numbers follow device names; numbers count only the drives that are kept,
    // so a skipped zero-size device leaves no gap.
    std::sort(names.begin(), names.end());
    std::vector<PhysicalDrive> drives;
    for (const auto& name : names) {
        fs::path dir = fs::path(sysRoot) / "block" / name;
        std::uint64_t bytes = sectorsToBytes(readTrimmed(dir / "size"));
        if (bytes == 0) continue;  // an empty removable slot or an unattached loop device
        PhysicalDrive d;
        d.number = int(drives.size());
        d.devicePath = "/dev/" + name;
        d.sizeBytes = bytes;
        d.name = readTrimmed(dir / "device" / "model");
        if (d.name.empty()) d.name = "\\\\.\\PhysicalDrive" + std::to_string(d.number);
        drives.push_back(std::move(d));
    }
    return drives;
}

std::vector<VolumeEntry> listMountedVolumes(const std::string& mountinfoPath,
                                            const std::string& sysRoot,
                                            const std::string& devRoot) {
    std::ifstream in(mountinfoPath);
    std::vector<VolumeEntry> volumes;
    std::set<std::string> seen;
    std::string line;
    // A missing mountinfo file leaves the stream failed, so the loop never runs and the list is
    // empty.
    while (std::getline(in, line)) {
        MountLine m;
        if (!parseMountLine(line, m)) continue;
        std::string mountPoint = m.mountPoint;
        std::string type = m.type;
        std::string source = m.source;
        if (source.rfind("/dev/", 0) != 0) continue;  // not a block device
        // The first mount line for a device wins; later mounts of the same device are dropped.
        if (!seen.insert(source).second) continue;    // a bind mount of one already listed
        std::string devName = fs::path(source).filename().string();
        std::uint64_t bytes =
            sectorsToBytes(readTrimmed(fs::path(sysRoot) / "class" / "block" / devName / "size"));
        // The link lookup runs only when devRoot is empty, so in a test tree the size comes from
        // the plain device name alone.
        if (bytes == 0 && devRoot.empty()) {
            // /dev/mapper/x and /dev/disk/by-* are links to the kernel's name.
            std::error_code ec;
            fs::path real = fs::canonical(source, ec);
            if (!ec)
                bytes = sectorsToBytes(
                    readTrimmed(fs::path(sysRoot) / "class" / "block" / real.filename() / "size"));
        }
        VolumeEntry v;
        // For vfat the device itself is read, at devRoot plus the source path; other types are
        // named by productFileSystemName.
        v.fileSystem = type == "vfat" ? fatKind(devRoot + source) : productFileSystemName(type);
        v.rootPath = mountPoint;
        v.devicePath = source;
        v.sizeText = volumeSizeText(bytes);
        v.startSector = 0;
        volumes.push_back(std::move(v));
    }
    std::stable_sort(volumes.begin(), volumes.end(),
                     [](const auto& a, const auto& b) { return a.rootPath < b.rootPath; });
    return volumes;
}

}  // namespace mudlark
