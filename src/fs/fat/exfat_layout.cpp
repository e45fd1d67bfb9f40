/*
 * Turns raw exFAT bytes into checked values without doing any I/O. decodeExFatBoot tests the
 * boot-sector fields in an order where each bound is known before anything is multiplied or
 * shifted, and fills an ExFatGeometry only when every test passes. decodeEntrySet reads one
 * directory entry set into an ExFatEntry plus its UTF-16 name. sweepEntrySet is a stricter
 * yes-or-no test used to find sets in unstructured bytes. exFatTime and exFatTimeText convert the
 * packed time stamps.
 */
#include "fs/fat/exfat_layout.h"

#include <cstring>

namespace mudlark {
namespace {

// Builds the problem text; field("number of FATs", 3, "is neither 1 nor 2") gives "exFAT boot
// sector: number of FATs 3 is neither 1 nor 2".
std::string field(const char* name, std::uint64_t value, const char* rule) {
    return std::string("exFAT boot sector: ") + name + " " + std::to_string(value) + " " + rule;
}

}  // namespace

bool hasExFatSignature(Bytes s) {
    return s.size() >= 11 && std::memcmp(s.data() + 3, "EXFAT   ", 8) == 0;
}

ExFatBoot decodeExFatBoot(Bytes s) {
    ExFatBoot b;
    if (s.size() < 512 || !hasExFatSignature(s)) return b;
    // From here on, any early return reports BadField; only a full pass reaches Ok, and a short or
    // unsigned sector stays NotExFat.
    b.status = ExFatBootStatus::BadField;
    ByteReader r(s);
    ExFatGeometry& g = b.geometry;
    const std::uint64_t volumeLength = r.u64(72);
    const std::uint32_t fatOffset = r.u32(80), fatLength = r.u32(84);
    const std::uint32_t heapOffset = r.u32(88), clusterCount = r.u32(92);
    const std::uint32_t root = r.u32(96);
    const std::uint16_t flags = r.u16(106);
    const unsigned bps = r.u8(108), spc = r.u8(109);
    const unsigned fats = r.u8(110);
    if (bps < 9 || bps > 12) {
        b.problem = field("bytes-per-sector shift", bps, "is outside 9..12");
        return b;
    }
    // Cluster size is 2^(bps+spc) bytes, so a sum of 25 (32 MiB) is the largest allowed; for
    // example 12 + 13 passes.
    if (bps + spc > 25) {
        b.problem = field("sectors-per-cluster shift", spc, "makes clusters larger than 32 MiB");
        return b;
    }
    if (fats != 1 && fats != 2) {
        b.problem = field("number of FATs", fats, "is neither 1 nor 2");
        return b;
    }
    // Every sector count is checked against the volume's length before it is multiplied.
    if (volumeLength == 0 || volumeLength > (UINT64_MAX >> bps)) {
        // The bound checked above keeps volumeLength << bps, used for volumeBytes, from
        // overflowing.
        b.problem = field("volume length", volumeLength, "sectors is impossible");
        return b;
    }
    if (fatOffset < 24 || fatLength == 0 ||
        std::uint64_t(fatOffset) + std::uint64_t(fatLength) * fats > volumeLength) {
        b.problem = field("FAT offset", fatOffset, "with its length lies outside the volume");
        return b;
    }
    if (std::uint64_t(heapOffset) < std::uint64_t(fatOffset) + fatLength ||
        heapOffset >= volumeLength) {
        b.problem = field("cluster heap offset", heapOffset, "lies outside the volume");
        return b;
    }
    const std::uint64_t heapSectors = volumeLength - heapOffset;
    // A cluster spans 2^spc sectors, so the heap can hold at most heapSectors >> spc clusters;
    // 1000 heap sectors with spc 3 allow 125.
    if (clusterCount == 0 || clusterCount > 0xFFFFFFF5u ||
        std::uint64_t(clusterCount) > (heapSectors >> spc)) {
        b.problem = field("cluster count", clusterCount, "does not fit in the volume");
        return b;
    }
    // Each cluster needs its FAT entry.
    if (std::uint64_t(clusterCount) + 2 > (std::uint64_t(fatLength) << bps) / 4) {
        b.problem = field("cluster count", clusterCount, "needs a larger FAT");
        return b;
    }
    if (root < 2 || std::uint64_t(root) >= std::uint64_t(clusterCount) + 2) {
        b.problem = field("root cluster", root, "lies outside the cluster heap");
        return b;
    }
    g.sectorShift = bps;
    g.clusterShift = spc;
    g.volumeBytes = volumeLength << bps;
    g.numberOfFats = std::uint8_t(fats);
    g.secondFatActive = fats == 2 && (flags & 1) != 0;
    // When the second FAT is active, its start is one FAT length past the first.
    g.fatStart = (std::uint64_t(fatOffset) + (g.secondFatActive ? fatLength : 0)) << bps;
    g.fatBytes = std::uint64_t(fatLength) << bps;
    g.heapStart = std::uint64_t(heapOffset) << bps;
    g.clusterCount = clusterCount;
    g.rootCluster = root;
    b.status = ExFatBootStatus::Ok;
    return b;
}

bool decodeEntrySet(Bytes dir, std::size_t off, ExFatEntry& e, std::u16string& name,
                    std::size_t& slots) {
    // Both outputs are set before any failure, so a caller that steps by `slots` always advances
    // at least one slot.
    slots = 1;
    name.clear();
    if (!fits(dir.size(), off, 32)) return false;
    const std::uint8_t* f = dir.data() + off;
    if ((f[0] & 0x7F) != 0x05) return false;
    e = ExFatEntry{};
    e.entryType = f[0];
    e.attributes = le16(f + 4);
    e.createStamp = le32(f + 8);
    e.modifyStamp = le32(f + 12);
    e.accessStamp = le32(f + 16);
    e.create10ms = f[20];
    e.modify10ms = f[21];
    e.createUtcOffset = f[22];
    e.modifyUtcOffset = f[23];
    e.accessUtcOffset = f[24];
    const bool deleted = (f[0] & 0x80) == 0;
    const std::size_t secondaries = f[1];
    // The slots the set may cover: its count, what the buffer holds, only secondary entries
    // (a damaged count must not swallow the next set), and for a deleted set no slot that is
    // in use again (a later set written over its tail).
    std::size_t avail = 0;
    while (avail < secondaries && fits(dir.size(), off + 32 * (avail + 1), 32)) {
        const std::uint8_t t = dir[off + 32 * (avail + 1)];
        // The scan stops at a slot without bit 6 (not a secondary entry), or at an in-use slot
        // inside a deleted set.
        if ((t & 0x40) == 0 || (deleted && (t & 0x80) != 0)) break;
        ++avail;
    }
    // With no secondaries the entry keeps zero stream fields, so its dataLength is 0.
    if (avail == 0) return true;
    const std::uint8_t* s = f + 32;
    if ((s[0] & 0x7F) != 0x40) {
        // No stream extension: the set is only its file entry.
        return true;
    }
    e.streamType = s[0];
    e.streamFlags = s[1];
    e.nameLength = s[3];
    e.validDataLength = le64(s + 8);
    e.firstCluster = le32(s + 20);
    e.dataLength = le64(s + 24);
    std::size_t used = 1;
    std::size_t want = e.nameLength;
    // Each name entry carries up to 15 UTF-16 units from byte 2; NameLength 20 takes 15 units,
    // then 5. `slots` still counts every available secondary, even if the name stops early.
    while (used < avail && want > 0) {
        const std::uint8_t* n = f + 32 * (used + 1);
        if ((n[0] & 0x7F) != 0x41) break;
        for (std::size_t k = 0; k < 15 && want > 0; ++k, --want)
            name.push_back(char16_t(le16(n + 2 + 2 * k)));
        ++used;
    }
    slots = 1 + avail;
    return true;
}

std::size_t sweepEntrySet(Bytes buf, std::size_t off) {
    if (!fits(buf.size(), off, 64)) return 0;
    const std::uint8_t* f = buf.data() + off;
    if (f[0] != 0x85 && f[0] != 0x05) return 0;
    const std::size_t secondaries = f[1];
    // Only 2 to 18 secondaries are accepted: a stream extension and at least one name entry,
    // within the longest possible set.
    if (secondaries < 2 || secondaries > kExFatMaxSetSlots - 1) return 0;
    if ((le16(f + 4) & kExFatReservedAttributes) != 0 || f[6] != 0 || f[7] != 0) return 0;
    for (int k = 25; k < 32; ++k)
        if (f[k] != 0) return 0;
    const std::uint8_t* s = f + 32;
    // The stream extension must share the file entry's in-use bit, so a live entry cannot be
    // paired with a deleted one.
    if ((s[0] != 0xC0 && s[0] != 0x40) || (s[0] & 0x80) != (f[0] & 0x80)) return 0;
    if ((s[1] & 0xFC) != 0 || s[2] != 0 || s[6] != 0 || s[7] != 0) return 0;
    if (s[16] != 0 || s[17] != 0 || s[18] != 0 || s[19] != 0) return 0;
    const std::size_t length = s[3];
    if (length == 0) return 0;
    // NameLength 31 needs 3 name entries, and they must fit both the declared count and the
    // buffer.
    const std::size_t names = (length + 14) / 15;
    if (names > secondaries - 1 || !fits(buf.size(), off, 32 * (2 + names))) return 0;
    for (std::size_t k = 0; k < names; ++k) {
        const std::uint8_t* n = s + 32 * (k + 1);
        if ((n[0] != 0xC1 && n[0] != 0x41) || (n[0] & 0x80) != (f[0] & 0x80) || n[1] > 3) return 0;
    }
    // The declared count is returned, so trailing secondaries beyond the name entries are stepped
    // over too.
    return 1 + secondaries;
}

std::optional<Timestamp> exFatTime(std::uint32_t stamp, std::uint8_t tenMs,
                                   std::uint8_t utcOffset) {
    auto t = fromDosDateTime(std::uint16_t(stamp >> 16), std::uint16_t(stamp & 0xFFFF));
    if (!t) return t;
    // Values of 200 or more are ignored; 150 adds 1 second and 500,000,000 ns.
    if (tenMs < 200) {
        t->sec += tenMs / 100;
        t->nsec = std::uint32_t(tenMs % 100) * 10000000u;
    }
    if (utcOffset & 0x80) {
        // Seven-bit two's complement count of 15-minute steps east of UTC.
        int steps = utcOffset & 0x7F;
        // Offset byte 0xF8 gives 120, which becomes -8; subtracting -8 × 900 adds 7200 seconds to
        // reach UTC.
        if (steps >= 64) steps -= 128;
        t->sec -= std::int64_t(steps) * 15 * 60;
    }
    return t;
}

std::string exFatTimeText(std::uint32_t stamp, std::uint8_t utcOffset) {
    const unsigned time = stamp & 0xFFFF;
    if (utcOffset & 0x80) {
        // If the conversion fails, the raw fields below are used; those show no seconds.
        if (auto t = exFatTime(stamp, 0, utcOffset)) return formatDateText(toLocalTm(t->sec));
    }
    return formatDateText(int(stamp >> 25) + 1980, int((stamp >> 21) & 0x0F),
                          int((stamp >> 16) & 0x1F), int(time >> 11), int((time >> 5) & 0x3F));
}

}  // namespace mudlark
