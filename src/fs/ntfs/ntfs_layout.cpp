/*
 * Decodes NTFS boot sectors, MFT record headers, attribute headers, file-name values and
 * mapping-pairs run lists from byte spans, and applies the update-sequence fix-up in place. A
 * record is meant to be fixed up with applyFixups before AttributeWalker steps through it from the
 * header's first-attribute offset, one length-prefixed header at a time. recordNameStartsWith and,
 * through it, parseFileName build on that walk. Bad input gives default fields, zero, -1, false or
 * an ended walk.
 */
#include "fs/ntfs/ntfs_layout.h"

#include <cstring>

namespace mudlark::ntfsfmt {

BootSector parseBootSector(Bytes s) {
    BootSector b;
    // A short sector keeps every default: no signature, clusterSize 0 and recordSize 1024.
    if (s.size() < 512) return b;
    b.signature = std::memcmp(&s[3], "NTFS", 4) == 0;
    b.bytesPerSector = le16(&s[11]);
    // Sectors per cluster: a count up to 128; larger values are a negative power of two
    // (2^(256 - v) sectors), which newer formatters write for clusters of 128 KiB and more.
    std::uint8_t spc = s[13];
    // Example: 0xF4 is 244, which gives 2^(256-244) = 4096 sectors. Bytes from 0x81 to 0xDF map to
    // 0 here.
    std::uint64_t sectorsPerCluster = spc <= 0x80 ? spc : (spc >= 0xE0 ? 1ULL << (256 - spc) : 0);
    b.totalSectors = le64(&s[40]);
    b.mftLcn = le64(&s[48]);
    if (isPowerOfTwo(b.bytesPerSector) && b.bytesPerSector >= 256 && b.bytesPerSector <= 4096 &&
        isPowerOfTwo(sectorsPerCluster)) {
        std::uint64_t cs = std::uint64_t(b.bytesPerSector) * sectorsPerCluster;
        // The cap is 2 MiB: 512-byte sectors with 4096 per cluster just pass. Anything larger
        // leaves clusterSize at 0, and then a positive record-size byte cannot be used.
        if (cs <= (2u << 20)) b.clusterSize = cs;
    }
    // Record size: clusters per record when positive, else 2^-v bytes. Only sizes a record
    // can sensibly have are taken; anything else keeps the usual 1024.
    auto v = static_cast<std::int8_t>(s[64]);
    std::uint64_t rs = 0;
    // Example: byte 0xF6 is -10, giving 1 << 10 = 1024 bytes. v = 2 with 4096-byte clusters gives
    // 8192, which the range test below rejects, so recordSize stays 1024.
    if (v < 0 && v >= -12)
        rs = 1ULL << (-v);
    else if (v > 0 && b.clusterSize != 0)
        rs = std::uint64_t(v) * b.clusterSize;
    if (rs >= 1024 && rs <= 4096 && isPowerOfTwo(rs)) b.recordSize = std::uint32_t(rs);
    return b;
}

bool applyFixups(std::span<std::uint8_t> r) {
    if (r.size() < 48) return false;
    std::size_t usa = le16(&r[4]);
    std::size_t count = le16(&r[6]);
    // The count includes entry 0, the sequence number itself, so a 1024-byte record has count 3.
    // The whole array of count two-byte entries must lie inside the record.
    if (count < 1 || !fits(r.size(), usa, 2 * count)) return false;
    const std::uint8_t seq0 = r[usa], seq1 = r[usa + 1];
    bool intact = true;
    // Entry i holds the original last two bytes of stride i; strides past the record are ignored.
    for (std::size_t i = 1; i < count && i * 512 <= r.size(); ++i) {
        std::uint8_t* end = &r[i * 512 - 2];
        // A mismatch only marks the record torn; the stride is still restored.
        if (end[0] != seq0 || end[1] != seq1) intact = false;
        end[0] = r[usa + 2 * i];
        end[1] = r[usa + 2 * i + 1];
    }
    return intact;
}

RecordHeader parseRecordHeader(Bytes r) {
    RecordHeader h;
    if (r.size() < 48) return h;
    h.isFile = std::memcmp(r.data(), "FILE", 4) == 0;
    h.sequence = le16(&r[16]);
    h.firstAttribute = le16(&r[20]);
    h.flags = le16(&r[22]);
    // The top 16 bits of the reference hold the sequence number, which is read on its own from
    // offset 38.
    h.baseRecord = le64(&r[32]) & 0xFFFFFFFFFFFFULL;
    h.baseSequence = le16(&r[38]);
    return h;
}

std::uint32_t plausibleRecordSize(const std::uint8_t* p) {
    if (std::memcmp(p, "FILE", 4) != 0) return 0;
    const std::uint32_t size = le32(p + 28);
    if (size != 1024 && size != 2048 && size != 4096) return 0;
    const std::uint32_t usa = le16(p + 4), count = le16(p + 6), first = le16(p + 20);
    // Example for 1024 bytes: count must be 3, the array must start at 40 or later, end at or
    // before the first attribute, and the attribute's first 8 bytes must fit.
    if (count != size / 512 + 1 || usa < 40 || usa + 2 * count > first || first + 8 > size)
        return 0;
    return size;
}

std::int64_t headerRecordNumber(const std::uint8_t* p) {
    // The 4-byte number at offset 44 exists only when the fix-up array starts at 0x30 or later.
    return le16(p + 4) >= 0x30 ? std::int64_t(le32(p + 44)) : -1;
}

bool recordNameStartsWith(Bytes record, std::string_view prefix) {
    AttributeWalker walk(record);
    Attribute a;
    FileName fn;
    while (walk.next(a)) {
        if (a.type != kAttrFileName || a.nonResident ||
            !parseFileName(Bytes(&record[a.valueOffset], a.valueLength), fn) ||
            fn.nameLength < prefix.size())
            continue;
        bool same = true;
        for (std::size_t i = 0; i < prefix.size() && same; ++i)
            same = le16(fn.name + 2 * i) == std::uint8_t(prefix[i]);
        if (same) return true;
    }
    return false;
}

AttributeWalker::AttributeWalker(Bytes record)
    : rec_(record), offset_(record.size() >= 48 ? le16(&record[20]) : record.size()) {}

bool AttributeWalker::next(Attribute& a) {
    const std::size_t size = rec_.size();
    // Each attribute takes at least 16 bytes: no record holds more than size / 16 of them.
    if (done_ || ++steps_ > size / 16 || !fits(size, offset_, 16)) {
        done_ = true;
        return false;
    }
    const std::uint8_t* p = &rec_[offset_];
    a = Attribute{};
    a.type = le32(p);
    std::uint32_t length = le32(p + 4);
    // Length must be a multiple of 8 and fit the rest of the record, so offset_ never passes the
    // end.
    if (a.type == kAttrEnd || length < 16 || length > size - offset_ || (length & 7) != 0) {
        done_ = true;
        return false;
    }
    a.offset = offset_;
    a.length = length;
    a.nonResident = p[8] != 0;
    a.nameLength = p[9];
    a.flags = le16(p + 12);
    if (!a.nonResident) {
        if (length >= 24) {
            std::size_t vlen = le32(p + 16), voff = le16(p + 20);
            // A value reaching past the attribute leaves valueOffset and valueLength at 0.
            if (fits(length, voff, vlen)) {
                a.valueOffset = offset_ + voff;
                a.valueLength = vlen;
            }
        }
    } else if (length >= 64) {
        a.firstVcn = le64(p + 16);
        a.lastVcn = le64(p + 24);
        std::size_t roff = le16(p + 32);
        // The runs view reaches to the attribute's end; decodeRunList stops at the first zero
        // header byte.
        if (roff < length) {
            a.runsOffset = offset_ + roff;
            a.runsLength = length - roff;
        }
        a.compressionUnit = p[34];
        a.allocatedSize = le64(p + 40);
        a.dataSize = le64(p + 48);
        a.initializedSize = le64(p + 56);
    }
    offset_ += length;
    return true;
}

bool parseFileName(Bytes v, FileName& f) {
    if (v.size() < 66) return false;
    f.parentRecord = le64(&v[0]) & 0xFFFFFFFFFFFFULL;
    f.parentSequence = le16(&v[6]);
    f.allocatedSize = le64(&v[40]);
    f.dataSize = le64(&v[48]);
    f.fileAttributes = le32(&v[56]);
    f.nameLength = v[64];
    f.nameSpace = v[65];
    if (!fits(v.size(), 66, std::size_t(f.nameLength) * 2)) return false;
    f.name = &v[66];
    return true;
}

bool decodeRunList(Bytes pairs, std::uint64_t vcnCount, std::vector<DataRun>& out) {
    std::size_t pos = 0;
    std::int64_t lcn = 0;
    std::uint64_t total = 0;
    while (pos < pairs.size()) {
        const std::uint8_t h = pairs[pos];
        // A zero header byte ends the list, and this counts as success.
        if (h == 0) return true;
        const std::size_t lenSize = h & 0x0F, offSize = h >> 4;
        if (lenSize == 0 || lenSize > 8 || offSize > 8 ||
            !fits(pairs.size(), pos + 1, lenSize + offSize))
            return false;
        const std::uint8_t* p = &pairs[pos + 1];
        std::uint64_t length = 0;
        for (std::size_t i = 0; i < lenSize; ++i) length |= std::uint64_t(p[i]) << (8 * i);
        DataRun run;
        if (offSize == 0) {
            run.sparse = true;
        } else {
            std::uint64_t raw = 0;
            for (std::size_t i = 0; i < offSize; ++i)
                raw |= std::uint64_t(p[lenSize + i]) << (8 * i);
            // Sign extension: a single offset byte 0xFF gives -1, one cluster back.
            if (offSize < 8 && (p[lenSize + offSize - 1] & 0x80)) raw |= ~0ULL << (8 * offSize);
            // Offsets are relative to the previous real run; sparse runs leave lcn unchanged.
            if (__builtin_add_overflow(lcn, std::int64_t(raw), &lcn) || lcn < 0) return false;
            run.lcn = lcn;
        }
        pos += 1 + lenSize + offSize;
        // A zero-length run is skipped, but its bytes are still consumed.
        if (length == 0) continue;
        // total never exceeds vcnCount, so the subtraction cannot wrap. Example: vcnCount 10,
        // total 8, length 5 keeps a 2-cluster run and returns false.
        if (length > vcnCount - total) {
            // More clusters than the attribute spans: keep what fits, the rest is damage.
            run.length = vcnCount - total;
            if (run.length) out.push_back(run);
            return false;
        }
        run.length = length;
        total += length;
        out.push_back(run);
    }
    return true;
}

// Example: 0x0221 gives "-R-S-A", because the sparse bit is tested before the archive bit.
std::string attributeLetters(std::uint32_t a) {
    std::string s;
    if (a & 0x0001) s += "-R";
    if (a & 0x0002) s += "-H";
    if (a & 0x0200) s += "-S";
    if (a & 0x0020) s += "-A";
    if (a & 0x0800) s += "-C";
    if (a & 0x4000) s += "-E";
    return s;
}

}  // namespace mudlark::ntfsfmt
