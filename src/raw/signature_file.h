// Signature definitions for raw recovery: the 171-byte records of a definition file
// ("FileSetting.txt"), the editor's field parsing, appending a record, and the loaders that
// turn the default file and a chosen file into one list of definitions.
//
// Record layout (little-endian, no gaps):
//    0 extension (UTF-16, 5 units, zero-filled)   10 extension length (as typed)
//   11 start signature (10)   21 end signature (10)   31 start length   32 end length
//   33 record index   34 size field offset (i32, -1 = none)   38 size field width (i32)
//   42 header size (i32)   46 size includes header (u8)   47 reserved (4)
//   51 approximate size (i64)   59 skip size (i64)   67 category (UTF-16, 50 units)
//  167 reserved (4)
// A signature byte 0x2A ("*") matches any byte.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"

namespace mudlark {

inline constexpr std::size_t kSignatureRecordBytes = 171;
inline constexpr std::size_t kMaxSignatureBytes = 10;
inline constexpr std::size_t kMaxDefinitionRecords = 256;
inline constexpr std::size_t kMaxExtensionUnits = 4;
inline constexpr std::size_t kMaxCategoryUnits = 50;
inline constexpr std::uint8_t kWildcardByte = 0x2A;
inline constexpr const char* kDefinitionFileName = "FileSetting.txt";

// Texts of the loaders and the editor.
inline constexpr const char* kNotValidFileText = "not a valid file..";
inline constexpr const char* kCannotOpenFileText = "can not open file";
inline constexpr const char* kCannotCreateFileText = "file can not be created";
inline constexpr const char* kExtensionEmptyText = "extention length is zero..";
inline constexpr const char* kSignatureEmptyText = "signature length is zero..";
inline constexpr const char* kRecordSavedText = "everything initialized well.....";
inline constexpr const char* kSignatureTooLongText = "signature is longer than 10 bytes..";
inline constexpr const char* kDefinitionFileFullText = "the file already holds 256 definitions..";

struct SignatureRecord {
    std::string extension;             // UTF-8; at most 4 UTF-16 units are stored
    std::uint8_t extensionLength = 0;  // characters typed (may exceed 4)
    std::array<std::uint8_t, kMaxSignatureBytes> startSignature{};
    std::array<std::uint8_t, kMaxSignatureBytes> endSignature{};
    std::uint8_t startLength = 0;
    std::uint8_t endLength = 0;  // 0 = no end signature
    std::uint8_t index = 0xFF;   // position in its file
    std::int32_t sizeFieldOffset = -1;
    std::int32_t sizeFieldWidth = 0;
    std::int32_t headerSize = 0;
    bool sizeIncludesHeader = false;
    std::int64_t approximateSize = 0;
    std::int64_t skipSize = 0;
    std::string category;  // UTF-8; at most 50 UTF-16 units are stored

    Bytes start() const { return {startSignature.data(), startLength}; }
    Bytes end() const { return {endSignature.data(), endLength}; }
    bool hasSizeField() const { return sizeFieldOffset >= 0 && sizeFieldWidth > 0; }
};

std::array<std::uint8_t, kSignatureRecordBytes> encodeRecord(const SignatureRecord& r);
// Decodes one record; nullopt when a field is out of its range (signature lengths above 10,
// a start signature of no byte, a size field wider than 8 bytes or at a negative offset
// other than -1, negative sizes).
std::optional<SignatureRecord> decodeRecord(Bytes record);

// Editor parsing. "0x89,0x50, 4E,,47" gives 89 50 4E 47: pieces split at commas, blanks and
// empty pieces skipped, each read as hexadecimal with an optional "0x"; the low byte kept.
std::vector<std::uint8_t> parseHexList(std::string_view text);
// Leading decimal number as a signed 32-bit value; text that is not a number gives 0.
std::int32_t parseDecimal(std::string_view text);
// The hexadecimal list text of a signature ("0x89,0x50").
std::string formatHexList(Bytes bytes);

// What the editor's fields hold, as typed.
struct EditorFields {
    std::string extension, startSignature, endSignature;
    std::string sizeFieldOffset, sizeFieldWidth, headerSize, skipSize, approximateSize;
    bool sizeIncludesHeader = false;
    std::string category;
};

// Builds the record the editor appends as record `index`; on a refusal returns nullopt and
// sets `message` (kExtensionEmptyText, kSignatureEmptyText, kSignatureTooLongText).
std::optional<SignatureRecord> buildRecord(const EditorFields& fields, std::uint8_t index,
                                           std::string& message);

// Appends one record to a definition file (created when missing, never emptied). The index
// is the number of records already there. Returns false with `message` set when the file
// cannot be opened, is not a whole number of records, or already holds 256 records.
bool appendDefinition(const std::string& path, const EditorFields& fields, std::string& message);
// Creates the file if it does not exist yet, keeping an existing one as it is.
bool touchDefinitionFile(const std::string& path);

// Reads and checks a whole definition file: a length that is a positive multiple of 171,
// at most 256 records, indices 0, 1, 2... in file order, every record valid. On failure
// returns false and says why in `why` (the user's message is kNotValidFileText).
bool readDefinitionFile(const std::string& path, std::vector<SignatureRecord>& out,
                        std::string* why = nullptr, bool* couldNotOpen = nullptr);
bool parseDefinitionBytes(Bytes data, std::vector<SignatureRecord>& out,
                          std::string* why = nullptr);
std::vector<std::uint8_t> encodeDefinitionFile(const std::vector<SignatureRecord>& records);

// The definitions built into the program (the content of the shipped FileSetting.txt).
const std::vector<SignatureRecord>& builtinDefinitions();

// The definitions in force for one carving run.
class SignatureSet {
  public:
    // The default file beside the program: a file that cannot be opened gives the built-in
    // definitions, silently; an invalid one shows kNotValidFileText and loads nothing.
    // Returns the number of definitions added.
    std::size_t loadDefaultDefinitions(const std::string& path);
    // A chosen file; false (with kCannotOpenFileText or kNotValidFileText shown) when it
    // cannot be used. Its definitions come after the ones already loaded.
    bool loadDefinitionFile(const std::string& path);
    void add(const SignatureRecord& r) { defs_.push_back(r); }

    // Keeps only the definitions whose extension is in `extensions` (case-insensitive);
    // returns the extensions that matched none.
    std::vector<std::string> keepTypes(const std::vector<std::string>& extensions);

    const std::vector<SignatureRecord>& definitions() const { return defs_; }
    bool empty() const { return defs_.empty(); }
    void clear() { defs_.clear(); }

  private:
    std::vector<SignatureRecord> defs_;
};

// "FileSetting.txt" in the folder of the running program.
std::string defaultDefinitionPath();

}  // namespace mudlark
