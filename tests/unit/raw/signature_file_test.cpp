// Definition records and files: byte layout, the editor's parsing, appending, the loaders'
// checks, and the shipped default file.
#include "raw/signature_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/fixtures.h"

namespace {

using namespace mudlark;
using mudlark::test::MessageCapture;
using mudlark::test::TempDir;
namespace fs = std::filesystem;

// Reads the whole file as bytes; a path that cannot be opened gives an empty vector, which the
// comparisons below then report as a mismatch.
std::vector<std::uint8_t> readAll(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}
// Truncates first, so the one path reused for each bad file in a loop holds only the latest bytes.
void writeAll(const std::string& path, const std::vector<std::uint8_t>& b) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

// A valid PNG definition; its size-field offset of "0" is the editor's way of leaving the field
// unset.
EditorFields pngFields() {
    EditorFields f;
    f.extension = "png";
    f.startSignature = "0x89,0x50,0x4E,0x47";
    f.endSignature = "0x49,0x45,0x4E,0x44,0xAE,0x42,0x60,0x82";
    f.sizeFieldOffset = "0";
    f.approximateSize = "1048576";
    f.category = "Images";
    return f;
}

// Pins the 171-byte record layout: the extension as 16-bit little-endian units from offset 0, its
// length at 10, two 10-byte signature slots at 11 and 21, their lengths at 31 and 32, the index at
// 33, three 32-bit fields at 34, 38 and 42, a flag at 46, two 64-bit sizes at 51 and 59, and the
// category as 16-bit units from 67.
TEST(SignatureRecord, EncodesEveryFieldAtItsOffsetAndDecodesBack) {
    SignatureRecord r;
    r.extension = "jpeg";
    r.extensionLength = 5;
    r.startSignature = {0xFF, 0xD8, 0xFF};
    r.startLength = 3;
    r.endSignature = {0xFF, 0xD9};
    r.endLength = 2;
    r.index = 7;
    r.sizeFieldOffset = 184;
    r.sizeFieldWidth = 8;
    r.headerSize = 12;
    r.sizeIncludesHeader = true;
    r.approximateSize = 0x123456789AB;
    r.skipSize = 2097152;
    r.category = "Bilder Ω";
    const auto b = encodeRecord(r);
    ASSERT_EQ(b.size(), 171u);
    EXPECT_EQ(b[0], 'j');
    EXPECT_EQ(b[6], 'g');
    // "jpeg" fills four units (bytes 0 to 7), so the unit at 8 stays zero; the stored length 5 is
    // kept as given, apart from the text.
    EXPECT_EQ(b[8], 0);  // the fifth unit stays zero
    EXPECT_EQ(b[10], 5);
    EXPECT_EQ(b[11], 0xFF);
    EXPECT_EQ(b[21], 0xFF);
    EXPECT_EQ(b[22], 0xD9);
    EXPECT_EQ(b[31], 3);
    EXPECT_EQ(b[32], 2);
    EXPECT_EQ(b[33], 7);
    EXPECT_EQ(le32(&b[34]), 184u);
    EXPECT_EQ(le32(&b[38]), 8u);
    EXPECT_EQ(le32(&b[42]), 12u);
    EXPECT_EQ(b[46], 1);
    EXPECT_EQ(le64(&b[51]), 0x123456789ABu);
    EXPECT_EQ(le64(&b[59]), 2097152u);
    EXPECT_EQ(le16(&b[67]), 'B');
    // "Bilder Ω" puts Ω at unit 7, byte 67 + 7 * 2, as U+03A9.
    EXPECT_EQ(le16(&b[67 + 14]), 0x03A9);

    auto back = decodeRecord(b);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->extension, "jpeg");
    EXPECT_EQ(back->category, "Bilder Ω");
    // Re-encoding the decoded record must give the same bytes, so no field is lost or normalised
    // on the way.
    EXPECT_EQ(encodeRecord(*back), b);
}

// Each case changes one byte of a valid record; decoding must fail rather than clamp the value.
TEST(SignatureRecord, DecodeRefusesValuesOutOfRange) {
    SignatureRecord good = builtinDefinitions()[0];
    struct Case {
        const char* what;
        std::size_t offset;
        std::uint8_t value;
    } cases[] = {{"start signature of 11 bytes", 31, 11},
                 {"no start signature", 31, 0},
                 {"end signature of 11 bytes", 32, 11},
                 {"size field of 9 bytes", 38, 9},
                 {"negative approximate size", 58, 0x80}};
    for (const Case& c : cases) {
        auto b = encodeRecord(good);
        b[c.offset] = c.value;
        EXPECT_FALSE(decodeRecord(b)) << c.what;
    }
}

// Items are comma-separated with an optional 0x or 0X prefix and hex digits of either case; empty
// items are skipped, and "0X1FF" keeps only its low byte, 0xFF.
TEST(SignatureEditor, ParsesHexListsAndDecimals) {
    struct Case {
        const char* text;
        std::vector<std::uint8_t> bytes;
    } cases[] = {{"0x89,0x50,0x4E,0x47", {0x89, 0x50, 0x4E, 0x47}},
                 {"89, 50,,4E", {0x89, 0x50, 0x4E}},
                 {"0X1FF, 2a", {0xFF, 0x2A}},
                 {"", {}},
                 {" , ,", {}}};
    for (const Case& c : cases) EXPECT_EQ(parseHexList(c.text), c.bytes) << c.text;
    EXPECT_EQ(parseDecimal("2097152"), 2097152);
    EXPECT_EQ(parseDecimal("abc"), 0);
    EXPECT_EQ(parseDecimal(" -12x"), -12);
    // Text is read as far as it is a number: junk gives 0, a leading space and trailing letters
    // are ignored, and an overflow clamps to INT32_MAX.
    EXPECT_EQ(parseDecimal("99999999999"), INT32_MAX);
}

TEST(SignatureEditor, BuildsRecordsAndRefusesWhatCannotBeStored) {
    std::string msg;
    EditorFields f = pngFields();
    auto r = buildRecord(f, 3, msg);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->startLength, 4);
    EXPECT_EQ(r->endLength, 8);
    EXPECT_EQ(r->index, 3);
    EXPECT_EQ(r->sizeFieldOffset, -1) << "an offset of 0 stays unset";

    // A five-letter extension is cut to the four units the record stores, while extensionLength
    // keeps the typed length 5.
    f.extension = "jpeg2";
    r = buildRecord(f, 0, msg);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->extension, "jpeg");
    EXPECT_EQ(r->extensionLength, 5);

    struct Refusal {
        EditorFields fields;
        const char* message;
    };
    // Each refusal must name its own reason: no extension, a signature of separators only, and 11
    // bytes where the slot holds 10.
    EditorFields noExt = pngFields(), noSig = pngFields(), longSig = pngFields();
    noExt.extension = "";
    noSig.startSignature = " , ";
    longSig.startSignature = "1,2,3,4,5,6,7,8,9,10,11";
    for (const Refusal& c :
         {Refusal{noExt, kExtensionEmptyText}, Refusal{noSig, kSignatureEmptyText},
          Refusal{longSig, kSignatureTooLongText}}) {
        msg.clear();
        EXPECT_FALSE(buildRecord(c.fields, 0, msg));
        EXPECT_EQ(msg, c.message);
    }
}

// Each append adds one 171-byte record whose index byte (offset 33) is its position, so three
// appends number 0, 1 and 2 and make 513 bytes.
TEST(SignatureFile, AppendingNumbersRecordsAndNeverEmptiesTheFile) {
    TempDir dir;
    const std::string path = dir.path() + "/mine.txt";
    std::string msg;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(appendDefinition(path, pngFields(), msg)) << msg;
    EXPECT_EQ(msg, kRecordSavedText);
    auto bytes = readAll(path);
    ASSERT_EQ(bytes.size(), 513u);
    EXPECT_EQ(bytes[33], 0);
    EXPECT_EQ(bytes[171 + 33], 1);
    EXPECT_EQ(bytes[342 + 33], 2);

    // Choosing the file again (the editor's "...") keeps it; a refused save adds nothing.
    ASSERT_TRUE(touchDefinitionFile(path));
    EditorFields bad = pngFields();
    bad.extension = "";
    EXPECT_FALSE(appendDefinition(path, bad, msg));
    // The refused save must not touch the file, and touchDefinitionFile before it must not have
    // emptied it.
    EXPECT_EQ(readAll(path).size(), 513u);

    std::vector<SignatureRecord> recs;
    ASSERT_TRUE(readDefinitionFile(path, recs));
    ASSERT_EQ(recs.size(), 3u);
    EXPECT_EQ(recs[2].index, 2);
}

// 256 records is the limit: such a file still reads as valid, but appending to it is refused and
// leaves its 256 * 171 bytes as they were.
TEST(SignatureFile, RefusesFullTruncatedAndMisnumberedFiles) {
    TempDir dir;
    std::vector<SignatureRecord> many(256, builtinDefinitions()[0]);
    const std::string full = dir.path() + "/full.txt";
    writeAll(full, encodeDefinitionFile(many));
    std::string msg;
    EXPECT_FALSE(appendDefinition(full, pngFields(), msg));
    EXPECT_EQ(msg, kDefinitionFileFullText);
    EXPECT_EQ(readAll(full).size(), 256u * 171);
    std::vector<SignatureRecord> recs;
    EXPECT_TRUE(readDefinitionFile(full, recs));

    // 257 records (a hand-made file: the index byte wraps), a cut record, a wrong index.
    auto over = encodeDefinitionFile(many);
    auto one = encodeRecord(builtinDefinitions()[1]);
    over.insert(over.end(), one.begin(), one.end());
    auto cut = encodeDefinitionFile({builtinDefinitions()[0], builtinDefinitions()[1]});
    cut.resize(cut.size() - 20);
    auto misnumbered = encodeDefinitionFile({builtinDefinitions()[0], builtinDefinitions()[1]});
    misnumbered[171 + 33] = 5;
    for (const auto& bytes : {over, cut, misnumbered}) {
        const std::string p = dir.path() + "/bad.txt";
        writeAll(p, bytes);
        SignatureSet set;
        MessageCapture cap;
        EXPECT_FALSE(set.loadDefinitionFile(p));
        ASSERT_EQ(cap.texts.size(), 1u);
        EXPECT_EQ(cap.texts[0], kNotValidFileText);
        // A rejected file adds none of its records and gives exactly one message.
        EXPECT_TRUE(set.empty());
        // Appending to such a file is refused too, and leaves it as it was.
        EXPECT_FALSE(appendDefinition(p, pngFields(), msg));
        EXPECT_EQ(readAll(p), bytes);
    }
}

// Defaults come first and chosen files are added after them in order, so the appended PNG is last.
TEST(SignatureFile, LoadersAddChosenFilesAfterTheDefaultsAndFallBackToTheBuiltIn) {
    TempDir dir;
    std::string msg;
    const std::string mine = dir.path() + "/mine.txt";
    ASSERT_TRUE(appendDefinition(mine, pngFields(), msg));

    SignatureSet set;
    MessageCapture cap;
    // No file beside the program: the built-in definitions, silently.
    EXPECT_EQ(set.loadDefaultDefinitions(dir.path() + "/missing.txt"), builtinDefinitions().size());
    EXPECT_TRUE(set.loadDefinitionFile(mine));
    ASSERT_EQ(set.definitions().size(), builtinDefinitions().size() + 1);
    EXPECT_EQ(set.definitions().back().extension, "png");
    EXPECT_TRUE(cap.texts.empty());

    EXPECT_FALSE(set.loadDefinitionFile(dir.path() + "/nope.txt"));
    EXPECT_EQ(cap.texts, std::vector<std::string>{kCannotOpenFileText});

    // Type names match case-insensitively ("PNG" keeps every png definition), and the names that
    // match nothing come back unchanged.
    const auto unknown = set.keepTypes({"PNG", "xyz"});
    EXPECT_EQ(unknown, std::vector<std::string>{"xyz"});
    for (const auto& d : set.definitions()) EXPECT_EQ(d.extension, "png");
}

// The shipped resource must be the built-in list encoded byte for byte, so changing either one
// alone makes this test fail.
TEST(SignatureFile, ShippedDefaultFileEqualsTheBuiltInDefinitions) {
    const auto shipped = readAll(std::string(MUDLARK_SOURCE_DIR) + "/resources/FileSetting.txt");
    EXPECT_EQ(shipped, encodeDefinitionFile(builtinDefinitions()));
    std::vector<SignatureRecord> recs;
    EXPECT_TRUE(parseDefinitionBytes(shipped, recs));
    std::set<std::string> exts;
    for (const auto& r : recs) exts.insert(r.extension);
    for (const char* e : {"jpg", "png", "gif", "bmp", "tif", "pdf", "zip", "rar", "7z", "mp3",
                          "wav", "avi", "mp4", "mov", "db", "pst"})
        EXPECT_TRUE(exts.count(e)) << e;
}

}  // namespace
