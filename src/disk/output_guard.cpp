#include "disk/output_guard.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <vector>

#include "disk/mountinfo.h"

namespace mudlark {
namespace fs = std::filesystem;

namespace {

// Device stacks are shallow; the bounds only guard against a strange or looping sysfs.
constexpr int kMaxStackDepth = 8;
constexpr std::size_t kMaxStackDevices = 256;

std::string devText(dev_t d) {
    return std::to_string(major(d)) + ":" + std::to_string(minor(d));
}

std::string firstLine(const fs::path& p) {
    std::ifstream in(p);
    std::string line;
    std::getline(in, line);
    return line;
}

// The sysfs folder of a block device number, or empty.
fs::path sysfsDir(const std::string& sysRoot, const std::string& dev) {
    std::error_code ec;
    fs::path p = fs::canonical(fs::path(sysRoot) / "dev/block" / dev, ec);
    return ec ? fs::path() : p;
}

// The whole disk holding a partition's sysfs folder, or empty when it is no partition.
fs::path diskOf(const fs::path& dir) {
    std::error_code ec;
    if (!fs::exists(dir / "partition", ec)) return {};
    return dir.parent_path();
}

// The nearest existing folder at or above `path`, made absolute.
fs::path existingAncestor(const std::string& path) {
    std::error_code ec;
    fs::path p = fs::absolute(path, ec);
    if (ec) return {};
    for (int i = 0; i < 4096 && !p.empty(); ++i) {
        if (fs::exists(p, ec)) return p;
        if (p == p.parent_path()) break;
        p = p.parent_path();
    }
    return {};
}

// The sysfs folders of `dir`'s device and of every device below it (device mapper, md:
// "slaves"), each with its whole disk when it is a partition.
std::vector<fs::path> stackBelow(const fs::path& dir) {
    std::vector<fs::path> out;
    std::set<std::string> seen;
    std::vector<std::pair<fs::path, int>> todo{{dir, 0}};
    std::error_code ec;
    while (!todo.empty() && out.size() < kMaxStackDevices) {
        auto [d, depth] = todo.back();
        todo.pop_back();
        if (d.empty() || !seen.insert(d.string()).second) continue;
        out.push_back(d);
        if (fs::path disk = diskOf(d); !disk.empty()) todo.push_back({disk, depth + 1});
        if (depth >= kMaxStackDepth) continue;
        for (fs::directory_iterator it(d / "slaves", ec), end; !ec && it != end; it.increment(ec)) {
            fs::path s = fs::canonical(it->path(), ec);
            if (!ec) todo.push_back({s, depth + 1});
            ec.clear();
        }
        ec.clear();
    }
    return out;
}

// What a mount with device number `dev` was made from, or empty.
std::string mountedFrom(const std::string& mountinfo, const std::string& dev) {
    std::ifstream in(mountinfo);
    MountLine m;
    for (std::string line; std::getline(in, line);)
        if (parseMountLine(line, m) && m.device == dev) return m.source;
    return {};
}

}  // namespace

OutputPlacement checkOutputPlacement(const std::string& sourcePath, const std::string& outputFolder,
                                     const std::string& sysRoot, const std::string& mountinfo) {
    OutputPlacement r;
    struct stat src {};
    struct stat out {};
    if (::stat(sourcePath.c_str(), &src) != 0) return r;
    const fs::path folder = existingAncestor(outputFolder);
    if (folder.empty() || ::stat(folder.c_str(), &out) != 0) return r;

    const bool srcIsDevice = S_ISBLK(src.st_mode);
    dev_t outDev = out.st_dev;
    if (major(outDev) == 0) {
        // FUSE and other device-less mounts: what they were mounted from, a device or (ntfs-3g
        // on an image file) the source image itself.
        const std::string from = mountedFrom(mountinfo, devText(outDev));
        struct stat st {};
        if (!from.empty() && ::stat(from.c_str(), &st) == 0) {
            if (S_ISBLK(st.st_mode)) {
                outDev = st.st_rdev;
            } else if (!srcIsDevice && st.st_dev == src.st_dev && st.st_ino == src.st_ino) {
                r.onSource = true;
                r.reason = "the output folder is in a mount of " + sourcePath;
                return r;
            }
        }
    }
    if (srcIsDevice && outDev == src.st_rdev) {
        r.onSource = true;
        r.reason = "the output folder is on " + sourcePath + " itself";
        return r;
    }
    const fs::path outDir = sysfsDir(sysRoot, devText(outDev));
    if (outDir.empty()) return r;  // not a block device we can follow (tmpfs, network, ...)
    const std::string srcDev = srcIsDevice ? devText(src.st_rdev) : std::string();
    for (const fs::path& d : stackBelow(outDir)) {
        if (srcIsDevice && firstLine(d / "dev") == srcDev) {
            r.onSource = true;
            r.reason = "the output folder is on " + d.filename().string() + ", which is " +
                       sourcePath + " or lies on it";
            return r;
        }
        // A loop device whose backing file is the source image: writing into its mount
        // writes into the image.
        const std::string backing = firstLine(d / "loop/backing_file");
        struct stat b {};
        if (!srcIsDevice && !backing.empty() && ::stat(backing.c_str(), &b) == 0 &&
            b.st_dev == src.st_dev && b.st_ino == src.st_ino) {
            r.onSource = true;
            r.reason = "the output folder is on /dev/" + d.filename().string() +
                       ", a loop device over " + sourcePath;
            return r;
        }
    }
    return r;
}

std::string writableMountOf(const std::string& sourcePath, const std::string& mountinfo,
                            const std::string& sysRoot) {
    struct stat src {};
    if (::stat(sourcePath.c_str(), &src) != 0 || !S_ISBLK(src.st_mode)) return {};
    // The source and its partitions.
    std::set<std::string> devs{devText(src.st_rdev)};
    const fs::path dir = sysfsDir(sysRoot, devText(src.st_rdev));
    std::error_code ec;
    if (!dir.empty()) {
        for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
            if (fs::exists(it->path() / "partition", ec))
                devs.insert(firstLine(it->path() / "dev"));
    }
    std::ifstream in(mountinfo);
    MountLine m;
    for (std::string line; std::getline(in, line);)
        if (parseMountLine(line, m) && devs.count(m.device) && m.options.rfind("rw", 0) == 0)
            return m.mountPoint;
    return {};
}

}  // namespace mudlark
