/*
 * Decides, for the advanced sweep, whether a 32-byte slot of a FAT32 volume looks like a directory
 * entry, and reports the sweep's progress as the count of slots found so far. Compared with the
 * FAT16 test it is stricter: every folder and file needs a first cluster from 1 to n - 1, a file
 * needs a nonzero size, and all five stamps must be nonzero with a valid tenths byte.
 */
#include "fs/fat/fat32.h"

#include <cstdio>

#include "fs/fat/fat_sweep.h"

namespace mudlark {

using namespace fatsweep;

namespace {

// 0x41-0x5B, 0x5F-0x7A and the digits: the letters with "[", "_", "`" and the others between.
constexpr bool nameChar(std::uint8_t c) {
    return digit(c) || (c >= 0x41 && c <= 0x5B) || (c >= 0x5F && c <= 0x7A);
}

// All six stamps present and each date and time well formed.
bool validStamps(const std::uint8_t* s) {
    const std::uint16_t access = le16(s + 18), create = le16(s + 16), createTime = le16(s + 14),
                        writeTime = le16(s + 22), write = le16(s + 24);
    // A zero stamp or a bad tenths byte refuses the slot before any date or time is decoded.
    if (!access || !create || !createTime || !writeTime || !write || !validTenths(s[13]))
        return false;
    return validDate(write) && validDate(create) && validDate(access) && validTime(createTime) &&
           validTime(writeTime);
}

}  // namespace

bool Fat32Class::sweepSlotMatches(const std::uint8_t* s, std::uint64_t n) const {
    const std::uint8_t attr = s[11], b0 = s[0], b1 = s[1];
    switch (attr) {
        case 0x0F:
            return (nameChar(b1) || shortNameByte(b1) || oneOf(b1, ",.")) && s[12] == 0 &&
                   s[26] == 0;
        case 0x10:
        case 0x12:
        case 0x15:
        case 0x30:
        case 0x16:
        case 0x11:
        case 0x14: {
            const std::uint32_t c = firstCluster(s);
            // The size test applies only to live folders, which must have size 0; a deleted folder
            // may carry any size.
            return shortNameBytes(s) && c > 0 && c < n && validStamps(s) &&
                   (b0 == 0xE5 || le32(s + 28) == 0);
        }
        case 0x20: {
            const std::uint32_t c = firstCluster(s);
            // Byte 12 may hold only the two case flags, and an empty file (size 0) is refused
            // here, unlike in the FAT16 test.
            return shortNameBytes(s) && (s[12] & ~0x18) == 0 && c > 0 && c < n &&
                   le32(s + 28) != 0 && validStamps(s);
        }
        default:
            return false;
    }
}

std::string Fat32Class::sweepStatus(std::uint64_t, std::uint64_t foundCount) const {
    char buf[64];
    std::snprintf(buf, sizeof buf, "found file or directory =  %llu ",
                  (unsigned long long)foundCount);
    return buf;
}

}  // namespace mudlark
