#include "results/reader_factory.h"

#include "fs/common/text.h"
#include "fs/ext2/ext2.h"
#include "fs/fat/fat16.h"
#include "fs/fat/fat32.h"
#include "fs/ntfs/ntfs.h"

namespace mudlark {

std::unique_ptr<FsReader> makeReader(const std::string& fileSystem) {
    const std::string fs = toLowerAscii(fileSystem);
    // Each reader adds its branch here, in the scan page's order of comparison.
    if (fs == "ntfs") return std::make_unique<ntfs>();
    if (fs == "fat32") return std::make_unique<Fat32Class>();
    if (fs == "fat16" || fs == "fat") return std::make_unique<Fat16Class>();
    if (fs == "extx" || fs == "ext" || fs == "ext2" || fs == "ext3" || fs == "ext4")
        return std::make_unique<ext2Class>();
    return nullptr;
}

}  // namespace mudlark
