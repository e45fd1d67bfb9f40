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
    // 0xE5 marks the slot deleted and took the place of the name's first character, which
    // is lost: shown as '_'. 0x05 stands for a first character 0xE5.
    if (b[0] == 0xE5)
        b[0] = '_';
    else if (b[0] == 0x05)
        b[0] = 0xE5;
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
    // The name ended in an earlier piece: what follows is padding.
    if (!units.empty() && units.back() == 0) return;
    for (int off : kOffsets) {
        const char16_t u = char16_t(slot[off] | (slot[off + 1] << 8));
        if (u == 0xFFFF) continue;  // padding after the terminator, never a character
        units.push_back(u);
        if (u == 0) return;
    }
}

void finishLongName(std::u16string& units) {
    const std::size_t end = units.find(char16_t(0));
    if (end != std::u16string::npos) units.resize(end);
}

}  // namespace mudlark
