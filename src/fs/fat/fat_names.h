// Names of FAT directory entries: the 8.3 name of a short slot and the long name held in a
// run of long-name slots.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace mudlark {

// Display form of the 11 name bytes of a short slot: "BASE.EXT", padding removed, the
// Windows-1252 bytes decoded to UTF-8. `caseFlags` (byte 12) asks for a lower-case base
// (0x08) or extension (0x10). A first byte 0x05 stands for 0xE5; the first byte 0xE5 of a
// deleted slot replaced the name's first character, which is shown as '_'.
std::string formatShortName(const std::uint8_t* name11, std::uint8_t caseFlags);

// Checksum of the 11 short-name bytes that each long-name slot of its run carries.
std::uint8_t shortNameChecksum(const std::uint8_t* name11);

// Appends the characters of one long-name slot (13 UTF-16 units) to `units` (UTF-16, host
// order), pieces in name order. The name ends at its first zero unit (kept in `units` as the
// end mark: later pieces add nothing); U+FFFF padding is never part of it.
void appendLongNamePiece(const std::uint8_t* slot, std::u16string& units);
// Cuts the end mark, leaving the name.
void finishLongName(std::u16string& units);

}  // namespace mudlark
