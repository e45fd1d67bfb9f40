#include "results/reader_factory.h"

#include "fs/common/text.h"
#include "fs/ntfs/ntfs.h"

namespace mudlark {

std::unique_ptr<FsReader> makeReader(const std::string& fileSystem) {
    const std::string fs = toLowerAscii(fileSystem);
    // Each reader adds its branch here, in the scan page's order of comparison.
    if (fs == "ntfs") return std::make_unique<ntfs>();
    return nullptr;
}

}  // namespace mudlark
