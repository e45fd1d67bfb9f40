// The table scan: MBR road with the extended chain, GPT road.
#include "partition/partition.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/bytes.h"
#include "base/walk_guard.h"
#include "fs/common/text.h"
#include "fs/fat/fat_boot_sector.h"
#include "fs/hfsplus/hfsplus_header.h"
#include "fs/hfsplus/hfsplus_layout.h"
#include "fs/registry.h"

namespace mudlark {
namespace {

constexpr std::int64_t kMib = 1048576;
constexpr int kMaxExtendedRecords = 50;
constexpr int kMaxGptEntries = 72;
constexpr std::uint32_t kGptArrayBytes = 10240;  // 80 entries of 128 bytes

std::string mbText(std::int64_t mib, const char* blanks) {
    return std::to_string(mib) + blanks + "MB";
}

bool isExtendedType(std::uint8_t t) {
    return t == 0x05 || t == 0x0F;
}

struct MbrSlot {
    std::uint8_t type;
    std::uint32_t first;
    std::uint32_t count;
};

MbrSlot slotAt(const std::uint8_t* sector, int i) {
    const std::uint8_t* e = sector + 446 + 16 * i;
    return {e[4], le32(e + 8), le32(e + 12)};
}

// Reads one 512-byte sector at an absolute sector number (baseOffset 0).
bool readSector(readWriteInterface& r, std::uint64_t sector, std::uint8_t* out) {
    if (sector > std::uint64_t(INT64_MAX) / 512) return false;
    return r.readDirect(sector * 512, out, 512) == 512;
}

}  // namespace

void Partition::setStatus(const std::string& text) {
    status_ = text;
    if (observer) observer->setStatus(text);
}

void Partition::append(VolumeEntry e) {
    e.rootPath.clear();
    e.devicePath = std::to_string(appended_++);
    if (entries) entries->push_back(e);
    if (observer) observer->volumeFound(e);
}

int Partition::readFailed(std::int64_t at) {
    failedAtByte_ = at;
    return EIO;
}

int Partition::readPartitionTables(readWriteInterface& reader) {
    appended_ = 0;
    foundCounts_.clear();
    failedAtByte_ = -1;
    std::array<std::uint8_t, 1024> head{};
    const bool headRead = reader.readDirect(0, head.data(), 1024) == 1024;
    if (headRead && gptFormat) return gptRoad(reader, head.data() + 512);
    // An Apple partition map: the driver descriptor "ER" in block 0, the first map entry "PM"
    // in block 1, and no MBR signature.
    if (headRead && head[0] == 'E' && head[1] == 'R' && head[512] == 'P' && head[513] == 'M' &&
        !(head[510] == 0x55 && head[511] == 0xAA))
        return apmRoad(reader, head.data());
    return mbrRoad(reader);
}

// ---- Apple partition map road ----

// Map entries follow the driver descriptor, one per map block; the first one gives how many
// there are. The map itself and free space are not volumes. An HFS+ volume is recognised by
// its header, anything else is listed "Unknown".
int Partition::apmRoad(readWriteInterface& reader, const std::uint8_t* head) {
    std::uint32_t blockSize = be16(head + 2);
    if (blockSize < 512 || blockSize > 4096 || (blockSize & (blockSize - 1)) != 0) blockSize = 512;
    const std::uint64_t perBlock = blockSize / 512;
    const std::uint32_t mapBlocks = std::min<std::uint32_t>(be32(head + 512 + 4), 256);
    int result = 0;
    std::array<std::uint8_t, 512> entry{};
    for (std::uint32_t i = 1; i <= mapBlocks; ++i) {
        if (!readSector(reader, i * perBlock, entry.data())) {
            result = readFailed(std::int64_t(i * blockSize));
            break;
        }
        if (entry[0] != 'P' || entry[1] != 'M') break;
        const std::uint64_t start = std::uint64_t(be32(entry.data() + 8)) * perBlock;
        const std::uint64_t count = std::uint64_t(be32(entry.data() + 12)) * perBlock;
        const std::string type(reinterpret_cast<const char*>(entry.data() + 48),
                               strnlen(reinterpret_cast<const char*>(entry.data() + 48), 32));
        if (type == "Apple_partition_map" || type == "Apple_Free" || count == 0) continue;
        std::array<std::uint8_t, 512> vh{};
        VolumeEntry e;
        e.startSector = std::int64_t(start);
        e.sizeText = mbText(std::int64_t(count / 2048), "   ");
        if (readSector(reader, start + 2, vh.data()) && hfsplus::probeVolumeSize(vh)) {
            setStatus("found HFS+...");
            e.fileSystem = "HFS+";
        } else {
            setStatus("found UNKNOWN...");
            e.fileSystem = "Unknown";
        }
        append(std::move(e));
    }
    return result;
}

// ---- MBR road ----

// The kind text of an MBR or EBR entry's type byte, with its status text. Type 0x07 holds
// NTFS or exFAT: the partition's boot sector tells which.
std::string Partition::kindOfType(readWriteInterface& reader, std::uint8_t type,
                                  std::uint64_t start, bool logical) {
    const std::string byType = kindOfTypeByte(reader, type, start, logical);
    // The boot sector names the file system whenever it identifies one: a type byte can be
    // wrong (an exFAT volume under 0x83, NTFS under 0x0C) and would offer the wrong reader.
    std::array<std::uint8_t, 2048> head{};
    if (start > std::uint64_t(INT64_MAX) / 512 ||
        reader.readDirect(start * 512, head.data(), head.size()) != std::int64_t(head.size()))
        return byType;
    const Identified id = identifyVolume(Bytes(head.data(), head.size()), ClassifyRoad::Table);
    if (!id || id.hit.listName || id.fs->name == byType) return byType;
    setStatus(foundText(id.hit.foundText, *id.fs, true));
    return id.fs->name;
}

// The kind text of a type byte alone, with its status text.
std::string Partition::kindOfTypeByte(readWriteInterface& reader, std::uint8_t type,
                                      std::uint64_t start, bool logical) {
    switch (type) {
        case 0x01:
            return "FAT12";
        case 0x04:
        case 0x06:
        case 0x0E:
            setStatus("found FAT 16...");
            return "FAT16";
        case 0x07: {
            std::array<std::uint8_t, 512> boot{};
            if (readSector(reader, start, boot.data()) && isExfatBootSector(boot)) {
                setStatus("found FAT64...");
                return "FAT64";
            }
            setStatus(logical ? std::string("found NTFS...")
                              : "found NTFS " + std::to_string(++foundCounts_["NTFS"]) + "...");
            return "NTFS";
        }
        case 0x0B:
        case 0x0C:
            setStatus("found FAT 32...");
            return "FAT32";
        case 0x42:
            if (logical) break;  // in the chain 0x42 is not known
            setStatus("NTFS...");
            return "NTFS";
        case 0x83:
            setStatus(logical ? "found extx..." : "found ext2...");
            return "extX";
        default:
            break;
    }
    setStatus("found UNKNOWN...");
    return "Unknown";
}

// Whether sector 0 holds a partition table: the 0x55AA signature and four entries that make
// sense (status 0x00 or 0x80, a start inside the disk or an extent 32-bit sectors can hold).
// `used` tells whether any entry is in use, `protective` whether one is a GPT's 0xEE entry.
static bool isMbr(const std::uint8_t* mbr, std::uint64_t totalSectors, bool& used,
                  bool& protective) {
    used = protective = false;
    if (mbr[510] != 0x55 || mbr[511] != 0xAA) return false;
    for (int i = 0; i < 4; ++i) {
        const std::uint8_t* e = mbr + 446 + 16 * i;
        const MbrSlot s = slotAt(mbr, i);
        if (s.type == 0x00) continue;
        if (e[0] != 0x00 && e[0] != 0x80) return false;
        if (s.first == 0 || s.count == 0) return false;
        if (s.first >= totalSectors && std::uint64_t(s.first) + s.count > 0xFFFFFFFFull)
            return false;
        used = true;
        if (s.type == 0xEE) protective = true;
    }
    return true;
}

int Partition::noTableRoad(readWriteInterface& reader) {
    // A GPT whose protective MBR is gone or was never read: its header in sector 1, or its
    // backup header in the disk's last sector.
    std::array<std::uint8_t, 512> header{};
    const std::uint64_t total = reader.sizeBytes() / 512;
    if (readSector(reader, 1, header.data()) && std::memcmp(header.data(), "EFI PART", 8) == 0)
        return gptRoad(reader, header.data());
    if (total > 2 && readSector(reader, total - 1, header.data()) &&
        std::memcmp(header.data(), "EFI PART", 8) == 0)
        return gptRoad(reader, header.data());
    // A volume without a table: its boot sector in sector 0.
    std::array<std::uint8_t, 2048> head{};
    if (reader.readDirect(0, head.data(), head.size()) >= 512) {
        const Identified id = identifyVolume(head, ClassifyRoad::Table);
        if (id && !id.hit.listName && id.hit.sizeBytes > 0) {
            setStatus(foundText(id.hit.foundText, *id.fs, true));
            VolumeEntry v;
            v.startSector = 0;
            v.fileSystem = id.listName;
            v.sizeText = mbText(id.hit.sizeBytes / kMib, id.hit.sizeBlanks);
            append(std::move(v));
            return 0;
        }
    }
    setStatus(kStatusNothingFound);
    return 0;
}

int Partition::mbrRoad(readWriteInterface& reader) {
    std::array<std::uint8_t, 512> mbr{};
    if (reader.sizeBytes() < 512) {
        setStatus(kStatusNothingFound);
        return 0;
    }
    if (!readSector(reader, 0, mbr.data())) return readFailed(0);
    bool used = false, protective = false;
    if (!isMbr(mbr.data(), reader.sizeBytes() / 512, used, protective) || !used || protective) {
        const int before = appended_;
        const int rc = noTableRoad(reader);
        // A protective MBR whose GPT is gone still lists its entry.
        if (!(protective && appended_ == before && rc == 0)) return rc;
    }
    int result = 0;
    // Every slot is read: an empty slot or the extended entry does not hide the slots after
    // it (partitions are often left behind a deleted one).
    for (int i = 0; i < 4; ++i) {
        const MbrSlot s = slotAt(mbr.data(), i);
        if (s.type == 0x00) continue;
        if (isExtendedType(s.type)) {
            if (!walkExtendedChain(reader, s.first)) result = EIO;
            continue;
        }
        VolumeEntry e;
        e.startSector = s.first;
        e.sizeText = mbText(std::int64_t(s.count / 2048), "   ");
        e.fileSystem = kindOfType(reader, s.type, s.first, false);
        append(std::move(e));
    }
    return result;
}

// Logical partitions: each extended boot record holds one logical partition and a link to
// the next record, relative to the extended partition's start. The walk is bounded by a
// record cap and ends where a link leads back to a record already visited.
bool Partition::walkExtendedChain(readWriteInterface& reader, std::uint32_t extendedBase) {
    VisitedSet visited;
    std::uint64_t relative = 0;
    std::array<std::uint8_t, 512> ebr{};
    for (int record = 0; record < kMaxExtendedRecords; ++record) {
        const std::uint64_t at = std::uint64_t(extendedBase) + relative;
        if (!visited.insert(at)) {
            setStatus(kStatusChainLoop);
            return true;
        }
        if (!readSector(reader, at, ebr.data())) {
            failedAtByte_ = std::int64_t(at * 512);
            setStatus(kStatusChainUnreadable);
            return false;
        }
        bool next = false;
        for (int i = 0; i < 4 && !next; ++i) {
            const MbrSlot s = slotAt(ebr.data(), i);
            if (s.type == 0x00) return true;
            if (isExtendedType(s.type)) {
                relative = s.first;
                next = true;
                break;
            }
            VolumeEntry e;
            e.startSector = std::int64_t(at + s.first);
            e.sizeText = mbText(std::int64_t(s.count / 2048), "   ");
            e.fileSystem = kindOfType(reader, s.type, at + s.first, true);
            append(std::move(e));
        }
        if (!next) return true;  // no link and no empty entry: the chain ends
    }
    return true;
}

// ---- found texts ----

bool Partition::hasCount(const char* text) {
    return text && std::strstr(text, "%d") != nullptr;
}

// A probe's found text, with "%d" replaced by the running count of its kind (counted when
// `counts`, i.e. when the volume is listed).
std::string Partition::foundText(const char* text, const FsDescriptor& fs, bool counts) {
    if (!text) return status_;
    std::string t = text;
    const std::size_t at = t.find("%d");
    if (at != std::string::npos) {
        int& n = foundCounts_[fs.name];
        t.replace(at, 2, std::to_string(counts ? ++n : n));
    }
    return t;
}

// ---- GPT road ----

int Partition::gptRoad(readWriteInterface& reader, const std::uint8_t* sector1) {
    if (std::memcmp(sector1, "EFI PART", 8) != 0) {
        setStatus(kStatusNoGptHeader);
        return 0;
    }
    const std::uint64_t arrayLba = le64(sector1 + 72);
    const std::uint64_t size = reader.sizeBytes();
    if (arrayLba > size / 512 || size - arrayLba * 512 < kGptArrayBytes) {
        setStatus(kStatusGptArrayOutside);
        return 0;
    }
    std::vector<std::uint8_t> array(kGptArrayBytes);
    if (reader.readDirect(arrayLba * 512, array.data(), kGptArrayBytes) != kGptArrayBytes) {
        setStatus(kStatusGptArrayOutside);
        return 0;
    }

    static const std::uint8_t kZeroGuid[16] = {};
    std::array<std::uint8_t, 512> boot{};
    for (int k = 0; k < kMaxGptEntries; ++k) {
        const std::uint8_t* e = array.data() + std::size_t(k) * 128;
        const std::int64_t first = std::int64_t(le64(e + 32));
        const std::int64_t last = std::int64_t(le64(e + 40));
        if (first <= 2 || std::memcmp(e, kZeroGuid, 16) == 0) break;

        // A start whose byte offset no disk can have is a damaged entry, not a cut-short
        // image: it is passed over and the entries beside it still count.
        if (first > INT64_MAX / 512) continue;
        if (!readSector(reader, std::uint64_t(first), boot.data())) return readFailed(first * 512);
        std::size_t units = 0;  // the name ends at its first NUL
        while (units < 36 && le16(e + 56 + 2 * units) != 0) ++units;
        const std::string name = utf16leToUtf8(e + 56, units);
        if (name == "Microsoft reserved partition") continue;

        const Identified id = identifySector(boot, ClassifyRoad::Table);
        VolumeEntry v;
        v.startSector = first;
        if (id) {
            const FsProbeHit& hit = id.hit;
            const bool accepted = hit.sizeBytes >= kMib && !hit.listName;
            if (accepted || !hasCount(hit.foundText))
                setStatus(foundText(hit.foundText, *id.fs, accepted));
            if (accepted) {
                v.fileSystem = id.listName;
                v.sizeText = mbText(hit.sizeBytes / kMib, hit.sizeBlanks);
                append(std::move(v));
            }
        } else {
            std::array<std::uint8_t, 512> header{};
            const bool hfs = first < INT64_MAX - 2 &&
                             readSector(reader, std::uint64_t(first) + 2, header.data()) &&
                             isHfsPlusHeader(header);
            v.fileSystem = hfs ? "HFS+" : name;
            std::int64_t span = 0;
            if (__builtin_sub_overflow(last, first, &span)) span = 0;
            v.sizeText = std::to_string(span / 2048);
            append(std::move(v));
            continue;
        }
        if (stopping()) break;
    }
    return 0;
}

}  // namespace mudlark
