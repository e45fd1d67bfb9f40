#include "fs/common/volume_size.h"

namespace mudlark {

std::uint64_t volumeSizeHint(const std::string& sizeText, std::uint64_t available) {
    constexpr std::uint64_t kMiB = 1048576;
    std::size_t i = 0;
    while (i < sizeText.size() && sizeText[i] == ' ') ++i;
    std::uint64_t mib = 0;
    for (; i < sizeText.size() && sizeText[i] >= '0' && sizeText[i] <= '9'; ++i) {
        if (mib > (UINT64_MAX / kMiB) / 10) return available;  // more than any source holds
        mib = mib * 10 + std::uint64_t(sizeText[i] - '0');
    }
    const std::uint64_t bytes = mib * kMiB;
    if (bytes == 0 || bytes >= available || available - bytes < kMiB) return available;
    return bytes;
}

}  // namespace mudlark
