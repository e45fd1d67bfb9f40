/*
 * Decides, for the advanced sweep, whether a 32-byte slot of a FAT12/16 volume looks like a
 * directory entry, and reports the sweep's progress as a sector position. Long-name, folder and
 * file slots are each tested by their attribute byte, and every other attribute is refused.
 */
#include "fs/fat/fat16.h"

#include <cstdio>

#include "fs/fat/fat_sweep.h"

namespace mudlark {

using namespace fatsweep;

namespace {

constexpr bool alnum(std::uint8_t c) {
    return digit(c) || upper(c) || c == 0x5B || lower(c);
}

bool validStamps(const std::uint8_t* s) {
    return validDate(le16(s + 24)) && validDate(le16(s + 16)) && validDate(le16(s + 18)) &&
           validTime(le16(s + 14)) && validTime(le16(s + 22));
}

}  // namespace

bool Fat16Class::sweepSlotMatches(const std::uint8_t* s, std::uint64_t n) const {
    const std::uint8_t attr = s[11], b0 = s[0], b1 = s[1];
    const bool second = alnum(b1) || shortNameByte(b1) || b1 == '.';
    switch (attr) {
        case 0x0F:
            // A long-name slot needs bytes 12 and 26 zero, and a second byte that looks like a
            // name character, or '_' when the slot is live.
            return (second || (b1 == '_' && b0 != 0xE5)) && s[12] == 0 && s[26] == 0;
        case 0x10:
        case 0x11:
        case 0x12:
        case 0x14:
        case 0x15:
        case 0x16:
        case 0x30: {
            if (!shortNameBytes(s) || !validStamps(s)) return false;
            const std::uint32_t c = firstCluster(s);
            // A deleted folder (first byte 0xE5) passes on its name and stamps alone; a live one
            // needs size 0 and a first cluster from 1 to n - 1.
            return b0 == 0xE5 || (le32(s + 28) == 0 && c > 0 && c < n);
        }
        case 0x20:
        case 0x26:
            return shortNameBytes(s) && (s[12] & ~0x18) == 0 && firstCluster(s) < n &&
                   validStamps(s);
        default:
            return false;
    }
}

std::string Fat16Class::sweepStatus(std::uint64_t position, std::uint64_t) const {
    char buf[96];
    // The found count is ignored: position 1048576 on a 4 MiB volume gives "currently at sector
    // 2048 of 8192".
    std::snprintf(buf, sizeof buf, "currently at sector %lld of %lld", (long long)(position / 512),
                  (long long)(volumeBytes() / 512));
    return buf;
}

}  // namespace mudlark
