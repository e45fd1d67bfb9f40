// NTFS on-disk structures: the boot sector, the update-sequence fix-up, the attribute walk of
// one MFT record, file-name values and data-run lists. Pure decoders over bytes in memory;
// they never read from a disk and never look outside the span they are given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"

namespace mudlark::ntfsfmt {

inline constexpr std::uint32_t kAttrStandardInfo = 0x10;
inline constexpr std::uint32_t kAttrAttributeList = 0x20;
inline constexpr std::uint32_t kAttrFileName = 0x30;
inline constexpr std::uint32_t kAttrData = 0x80;
inline constexpr std::uint32_t kAttrEnd = 0xFFFFFFFF;

inline constexpr std::uint32_t kFileAttrDirectory = 0x10000000;
inline constexpr std::uint16_t kRecordInUse = 0x0001;
inline constexpr std::uint16_t kRecordIsDirectory = 0x0002;
inline constexpr std::uint16_t kDataCompressed = 0x0001;  // compression-method bits 0x00FF
inline constexpr std::uint16_t kDataEncrypted = 0x4000;
inline constexpr std::uint8_t kNamespaceDos = 2;

// The fields of an NTFS boot sector that the reader uses.
struct BootSector {
    bool signature = false;  // "NTFS" at offset 3
    std::uint32_t bytesPerSector = 0;
    std::uint64_t clusterSize = 0;  // 0 when the geometry is not usable
    std::uint64_t totalSectors = 0;
    std::uint64_t mftLcn = 0;
    std::uint32_t recordSize = 1024;
};
// Decodes sector 0 of a volume (at least 512 bytes).
BootSector parseBootSector(Bytes sector);

// Applies the update-sequence fix-up of one multi-sector record in place: the last two bytes
// of each 512-byte stride are restored from the update sequence array. False when the array
// lies outside the record or a stride's end does not carry the sequence number (a torn
// record); the strides that could be restored are restored either way.
bool applyFixups(std::span<std::uint8_t> record);

// One attribute header of a record, with its bounds checked against the record.
struct Attribute {
    std::uint32_t type = 0;
    std::size_t offset = 0;  // within the record
    std::size_t length = 0;
    bool nonResident = false;
    std::uint8_t nameLength = 0;  // in UTF-16 units; 0 for the unnamed stream
    std::uint16_t flags = 0;
    // resident
    std::size_t valueOffset = 0;  // within the record, checked to lie inside it
    std::size_t valueLength = 0;
    // non-resident
    std::uint64_t firstVcn = 0, lastVcn = 0;
    std::size_t runsOffset = 0;  // within the record
    std::size_t runsLength = 0;
    std::uint8_t compressionUnit = 0;
    std::uint64_t allocatedSize = 0, dataSize = 0, initializedSize = 0;
};

// The record header fields the reader uses.
struct RecordHeader {
    bool isFile = false;  // "FILE"
    std::uint16_t sequence = 0;
    std::uint16_t flags = 0;
    std::size_t firstAttribute = 0;
    std::uint64_t baseRecord = 0;  // low 48 bits of the base-record reference; 0 for a base record
    std::uint16_t baseSequence = 0;
};
RecordHeader parseRecordHeader(Bytes record);

// The largest MFT record the reader accepts.
inline constexpr std::uint32_t kMaxRecordSize = 4096;
// Whether the bytes at `p` (at least 48 of them) begin an MFT record: "FILE", a record size
// of 1024, 2048 or 4096 bytes, one fix-up entry per 512-byte stride, the fix-up array before
// the first attribute and the first attribute inside the record. Answers the record size, or
// 0 when the bytes are not a record.
std::uint32_t plausibleRecordSize(const std::uint8_t* p);
// The record number stored in a record header (NTFS 3.1 headers, whose fix-up array starts at
// 0x30 or later); -1 for older headers that do not hold it.
std::int64_t headerRecordNumber(const std::uint8_t* p);
// Whether a fixed-up record has a file name that begins with the ASCII `prefix`.
bool recordNameStartsWith(Bytes record, std::string_view prefix);

// Walks the attributes of a fixed-up record in order. The walk ends at the end marker, at a
// length that is too small or reaches past the record, or after as many steps as the record
// could hold; malformed resident/non-resident fields make that attribute's views empty.
class AttributeWalker {
  public:
    explicit AttributeWalker(Bytes record);
    bool next(Attribute& out);

  private:
    Bytes rec_;
    std::size_t offset_;
    std::size_t steps_ = 0;
    bool done_ = false;
};

// A resident file-name value.
struct FileName {
    std::uint64_t parentRecord = 0;  // low 48 bits
    std::uint16_t parentSequence = 0;
    std::uint64_t allocatedSize = 0;
    std::uint64_t dataSize = 0;
    std::uint32_t fileAttributes = 0;
    std::uint8_t nameLength = 0;
    std::uint8_t nameSpace = 0;
    const std::uint8_t* name = nullptr;  // UTF-16LE, nameLength units
};
bool parseFileName(Bytes value, FileName& out);

// One run of clusters. A sparse run has no clusters on the volume (lcn is 0 then).
struct DataRun {
    std::int64_t lcn = 0;
    std::uint64_t length = 0;
    bool sparse = false;
};

// Decodes an NTFS mapping-pairs list. Lengths and offsets take up to 8 bytes each and are kept
// in 64 bits. Runs are appended while their total stays within `vcnCount` clusters (later ones
// are dropped). Returns false when the list is malformed (field sizes above 8, a run reaching
// past the bytes, a cluster number going negative); the runs decoded before stay in `out`.
bool decodeRunList(Bytes pairs, std::uint64_t vcnCount, std::vector<DataRun>& out);

// The file-attribute letters of the list: "-R", "-H", "-S", "-A", "-C", "-E" in that order.
// ("-S" stands for the sparse bit: the list marks sparse files with it.)
std::string attributeLetters(std::uint32_t fileAttributes);

}  // namespace mudlark::ntfsfmt
