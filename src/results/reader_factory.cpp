#include "results/reader_factory.h"

#include "fs/common/text.h"
#include "fs/fat/fat16.h"
#include "fs/fat/fat32.h"
#include "fs/hfsplus/hfsplus.h"
#include "fs/ntfs/ntfs.h"

namespace mudlark {

std::unique_ptr<FsReader> makeReader(const std::string& fileSystem) {
    const std::string fs = toLowerAscii(fileSystem);
    // Each reader adds its branch here, in the scan page's order of comparison.
    if (fs == "ntfs") return std::make_unique<ntfs>();
    if (fs == "fat32") return std::make_unique<Fat32Class>();
    if (fs == "fat16" || fs == "fat") return std::make_unique<Fat16Class>();
    if (fs == "hfs+" || fs == "hfsplus" || fs == "hfsx") return std::make_unique<HFSP>();
    return nullptr;
}

}  // namespace mudlark
