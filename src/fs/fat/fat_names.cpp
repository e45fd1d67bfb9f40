#include "fs/fat/fat_names.h"

#include "fs/common/text.h"

namespace mudlark {
namespace {

std::string part(const std::uint8_t* p, std::size_t n, bool lower) {
    while (n > 0 && p[n - 1] == ' ') --n;
    std::string raw(reinterpret_cast<const char*>(p), n);
    if (lower)
        for (char& c : raw)
            if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return cp1252ToUtf8(raw);
}

}  // namespace

std::string formatShortName(const std::uint8_t* name11, std::uint8_t caseFlags) {
    std::uint8_t b[11];
    for (int i = 0; i < 11; ++i) b[i] = name11[i];
    if (b[0] == 0x05) b[0] = 0xE5;
    std::string name = part(b, 8, caseFlags & 0x08);
    std::string ext = part(b + 8, 3, caseFlags & 0x10);
    if (!ext.empty()) {
        name.push_back('.');
        name += ext;
    }
    return name;
}

std::uint8_t shortNameChecksum(const std::uint8_t* name11) {
    std::uint8_t sum = 0;
    for (int i = 0; i < 11; ++i) sum = std::uint8_t(((sum & 1) << 7) + (sum >> 1) + name11[i]);
    return sum;
}

void appendLongNamePiece(const std::uint8_t* slot, std::u16string& units) {
    static constexpr int kOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    for (int off : kOffsets) {
        const char16_t u = char16_t(slot[off] | (slot[off + 1] << 8));
        if (u == 0) return;
        units.push_back(u);
    }
}

}  // namespace mudlark
