// The definitions built into the program. resources/FileSetting.txt holds the same records
// (`mudlark-cli signatures --write-default FILE` writes it); a test keeps the two equal.
//
// Types whose end a signature cannot give exactly (JPEG, PNG, GIF, BMP, ZIP, PDF, 7z, MP4,
// SQLite) are also checked by their structure in file_structure.cpp, keyed on the start
// signature, so their files come out whole; the end signatures and sizes here are what a
// reader of the file sees and what the carver uses when the structure check does not apply.
#include <initializer_list>

#include "raw/signature_file.h"

namespace mudlark {
namespace {

constexpr std::int64_t MiB = 1024 * 1024;

SignatureRecord def(const char* ext, const char* category, std::initializer_list<int> start,
                    std::initializer_list<int> end, std::int64_t approx,
                    std::int32_t sizeOffset = -1, std::int32_t sizeWidth = 0,
                    std::int32_t headerSize = 0, bool includesHeader = false,
                    std::int64_t skip = 0) {
    SignatureRecord r;
    r.extension = ext;
    r.extensionLength = std::uint8_t(std::string(ext).size());
    for (int b : start) r.startSignature[r.startLength++] = std::uint8_t(b);
    for (int b : end) r.endSignature[r.endLength++] = std::uint8_t(b);
    r.approximateSize = approx;
    r.sizeFieldOffset = sizeOffset;
    r.sizeFieldWidth = sizeWidth;
    r.headerSize = headerSize;
    r.sizeIncludesHeader = includesHeader;
    r.skipSize = skip;
    r.category = category;
    return r;
}

std::vector<SignatureRecord> makeBuiltin() {
    std::vector<SignatureRecord> v{
        def("jpg", "Images", {0xFF, 0xD8, 0xFF}, {0xFF, 0xD9}, 64 * MiB),
        def("png", "Images", {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A},
            {0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82}, 256 * MiB),
        def("gif", "Images", {0x47, 0x49, 0x46, 0x38}, {0x00, 0x3B}, 64 * MiB),
        // "BM", file size at 2 (4 bytes, the whole file).
        def("bmp", "Images", {0x42, 0x4D}, {}, 256 * MiB, 2, 4, 0, true),
        // "II*\0" and "MM\0*": the 0x2A is the wildcard, which matches it as well.
        def("tif", "Images", {0x49, 0x49, 0x2A, 0x00}, {}, 32 * MiB),
        def("tif", "Images", {0x4D, 0x4D, 0x00, 0x2A}, {}, 32 * MiB),
        def("pdf", "Documents", {0x25, 0x50, 0x44, 0x46, 0x2D}, {0x25, 0x25, 0x45, 0x4F, 0x46},
            512 * MiB),
        // ZIP, and so DOCX, XLSX, PPTX, ODT, ODS, JAR, EPUB.
        def("zip", "Archives", {0x50, 0x4B, 0x03, 0x04}, {0x50, 0x4B, 0x05, 0x06}, 4096 * MiB),
        def("rar", "Archives", {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00},
            {0xC4, 0x3D, 0x7B, 0x00, 0x40, 0x07, 0x00}, 4096 * MiB),
        def("rar", "Archives", {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x01, 0x00},
            {0x1D, 0x77, 0x56, 0x51, 0x03, 0x05, 0x04, 0x00}, 4096 * MiB),
        def("7z", "Archives", {0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C}, {}, 4096 * MiB),
        // "ID3": the tag's frames follow; without an end, up to the next header.
        def("mp3", "Audio", {0x49, 0x44, 0x33}, {}, 16 * MiB),
        // "RIFF" size "WAVE" / "AVI ": the size field excludes the 8-byte RIFF header.
        def("wav", "Audio", {0x52, 0x49, 0x46, 0x46, 0x2A, 0x2A, 0x2A, 0x2A, 0x57, 0x41}, {},
            4096 * MiB, 4, 4, 8, false),
        def("avi", "Video", {0x52, 0x49, 0x46, 0x46, 0x2A, 0x2A, 0x2A, 0x2A, 0x41, 0x56}, {},
            4096 * MiB, 4, 4, 8, false),
        // ISO media: "ftypqt" is QuickTime, any other brand MP4 / M4A / 3GP.
        def("mov", "Video", {0x2A, 0x2A, 0x2A, 0x2A, 0x66, 0x74, 0x79, 0x70, 0x71, 0x74}, {},
            16384 * MiB),
        def("mp4", "Video", {0x2A, 0x2A, 0x2A, 0x2A, 0x66, 0x74, 0x79, 0x70}, {}, 16384 * MiB),
        // "SQLite format 3".
        def("db", "Databases", {0x53, 0x51, 0x4C, 0x69, 0x74, 0x65, 0x20, 0x66, 0x6F, 0x72}, {},
            4096 * MiB),
        // "!BDN", Unicode PST: the file size is the 8 bytes at 184.
        def("pst", "Email", {0x21, 0x42, 0x44, 0x4E}, {}, 51200 * MiB, 184, 8, 0, true),
    };
    for (std::size_t i = 0; i < v.size(); ++i) v[i].index = std::uint8_t(i);
    return v;
}

}  // namespace

const std::vector<SignatureRecord>& builtinDefinitions() {
    static const std::vector<SignatureRecord> defs = makeBuiltin();
    return defs;
}

}  // namespace mudlark
