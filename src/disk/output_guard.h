// Keeps saved files off the disk they are rescued from. Every file written onto the source
// can take the place of deleted data not yet saved, so before anything is written the
// output folder's device is compared with the source's.
#pragma once

#include <string>

namespace mudlark {

struct OutputPlacement {
    // The output folder lies on the source: on the same block device, on a partition of the
    // source disk, on a device stacked over one of them (device mapper, md), or inside a
    // mounted loop device whose backing file is the source image.
    bool onSource = false;
    std::string reason;  // what ties them, for the message
};

// Where `outputFolder` (which need not exist yet: its nearest existing parent counts) would
// be written, against `sourcePath` (a device or an image file). `sysRoot` is the sysfs root
// ("/sys"; tests give a fake tree).
// A file system mounted through FUSE (ntfs-3g, exfat-fuse) has no block device number of its
// own: the device it was mounted from is taken from `mountinfo`.
OutputPlacement checkOutputPlacement(const std::string& sourcePath, const std::string& outputFolder,
                                     const std::string& sysRoot = "/sys",
                                     const std::string& mountinfo = "/proc/self/mountinfo");

// The mount point when the source device (or a partition of it) is mounted read-write, else
// empty. Files written to that volume meanwhile can overwrite what is being recovered.
std::string writableMountOf(const std::string& sourcePath,
                            const std::string& mountinfo = "/proc/self/mountinfo",
                            const std::string& sysRoot = "/sys");

}  // namespace mudlark
