// The NTFS scan: boot sector, MFT location, the MFT pass.
#include "fs/ntfs/ntfs.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/walk_guard.h"
#include "fs/common/volume_size.h"

namespace mudlark {

using namespace ntfsfmt;

namespace {

// Each MFT pass request covers 4 MiB; with 1024-byte records that is 4096 records per readMapped
// call in loadMftRecords.
constexpr std::size_t kMftChunkBytes = 4u << 20;  // MFT read size
constexpr std::size_t kSweepChunk = 10485760;     // corrupt-boot sweep: 10 MiB per read
constexpr std::uint64_t kStatusEvery = 4096;      // records between status texts
// kNone is 0xFFFFFFFF, so record slots run from 0 to 0xFFFFFFFC at most, which leaves 0xFFFFFFFD
// and 0xFFFFFFFE free for the made-up nodes.
constexpr std::uint64_t kMaxSlots = MftEntry::kNone - 2;

// Formats one integer into a 96-byte buffer, which snprintf truncates when the text is longer, and
// returns it as a string.
std::string printf1(const char* fmt, long long v) {
    char buf[96];
    std::snprintf(buf, sizeof buf, fmt, v);
    return buf;
}

}  // namespace

// Zero-length runs are dropped. So is a run that would push the VCN total past 2^64-1. In both
// cases the map is left unchanged.
void RunMap::add(const DataRun& r) {
    if (r.length == 0 || r.length > ~0ULL - clusters) return;
    // Runs that continue each other on the volume become one, so they are read in one request.
    if (!runs.empty()) {
        DataRun& last = runs.back();
        // Two sparse runs always merge. Two real runs merge only when the new one starts at the
        // cluster after the last: lcn 100 length 8 followed by lcn 108 length 4 becomes lcn 100
        // length 12. startVcn is untouched, because the merged run keeps its first VCN.
        if (last.sparse == r.sparse &&
            (r.sparse || last.lcn + std::int64_t(last.length) == r.lcn) &&
            last.length <= ~0ULL - r.length) {
            last.length += r.length;
            clusters += r.length;
            return;
        }
    }
    // A new run starts at the current VCN total, so startVcn stays ascending and startVcn[0] is 0,
    // which the upper_bound lookups below rely on.
    runs.push_back(r);
    startVcn.push_back(clusters);
    clusters += r.length;
}

ntfs::ntfs() = default;

bool ntfs::readBootSector() {
    // The buffer starts zeroed, so whatever the read does not fill is seen as zeros by
    // parseBootSector.
    std::uint8_t sector[512] = {};
    view_.read(0, sector, sizeof sector);
    boot = parseBootSector(Bytes(sector, sizeof sector));
    // Nothing is read past the end of the source: its size bounds every count taken from disk.
    const std::uint64_t avail = view_.size();
    if (boot.signature && boot.clusterSize != 0) {
        // The product saturates at 2^64-1 instead of wrapping, then is clamped to the source. For
        // example, 1,000,000 sectors of 512 bytes give 512,000,000 bytes unless the source is
        // smaller.
        volumeBytes = boot.totalSectors > ~0ULL / boot.bytesPerSector
                          ? ~0ULL
                          : boot.totalSectors * boot.bytesPerSector;
        if (volumeBytes == 0 || volumeBytes > avail) volumeBytes = avail;
    } else {
        volumeBytes = volumeSizeHint(volume.sizeText, avail);
    }
    // A zero size fails the scan, since every later read is bounded by volumeBytes.
    return volumeBytes != 0;
}

bool ntfs::readRecordAt(std::uint64_t offset, std::vector<std::uint8_t>& buf) const {
    // buf always ends up recordSize bytes long and zeroed first, even when false is returned. The
    // read's own result is not consulted: true only says the offset was in range.
    buf.assign(recordSize, 0);
    if (offset > std::uint64_t(INT64_MAX) || offset >= volumeBytes) return false;
    view_.read(offset, buf.data(), recordSize);
    applyFixups(buf);
    return true;
}

// Only slots that decoded as FILE records are read again.
bool ntfs::readRecord(std::int64_t index, std::vector<std::uint8_t>& buf) const {
    if (index < 0 || std::size_t(index) >= slotCount) return false;
    const MftEntry* e = entryAt(index);
    if (!e || !e->has(MftEntry::kFile)) return false;
    // Records inside the bytes the MFT runs cover are read through the map, so a fragmented MFT
    // resolves. For example, 1000 clusters of 4096 bytes with 1024-byte records cover indices
    // below 4000. Past that, the position comes from recordOffsetOf, which in deep mode uses the
    // found positions.
    if (!mftMap.runs.empty() &&
        std::uint64_t(index) < (unsigned __int128)mftMap.clusters * clusterSize / recordSize) {
        buf.assign(recordSize, 0);
        bool valid = true;
        readMapped(mftMap, std::uint64_t(index) * recordSize, buf.data(), recordSize, valid);
        applyFixups(buf);
        return valid;
    }
    return readRecordAt(recordOffsetOf(index), buf);
}

std::uint64_t ntfs::recordOffsetOf(std::int64_t node) const {
    // 0 stands for "unknown" here; byte 0 of the volume is the boot sector, never a record.
    if (node < 0 || std::size_t(node) >= slotCount) return 0;
    if (!deepOffsets.empty())
        return std::size_t(node) < deepOffsets.size() ? deepOffsets[std::size_t(node)] : 0;
    if (mftMap.runs.empty() || clusterSize == 0) return 0;
    // Node 10 with 1024-byte records and 4096-byte clusters is stream byte 10240: VCN 2, 2048
    // bytes in. The 128-bit product keeps damaged sizes from wrapping.
    const unsigned __int128 at = (unsigned __int128)std::uint64_t(node) * recordSize;
    const std::uint64_t vcn = std::uint64_t(at / clusterSize);
    if (vcn >= mftMap.clusters) return 0;
    // startVcn[0] is 0 and vcn is below clusters, so upper_bound never returns begin and ri names
    // the run holding vcn.
    auto it = std::upper_bound(mftMap.startVcn.begin(), mftMap.startVcn.end(), vcn);
    const std::size_t ri = std::size_t(it - mftMap.startVcn.begin()) - 1;
    const DataRun& run = mftMap.runs[ri];
    if (run.sparse) return 0;
    // Volume byte = (run LCN + clusters into the run) * cluster size + offset in the cluster. It
    // is kept only when it lies inside the volume.
    const unsigned __int128 phys =
        (unsigned __int128)(std::uint64_t(run.lcn) + (vcn - mftMap.startVcn[ri])) * clusterSize +
        std::uint64_t(at % clusterSize);
    return phys < volumeBytes ? std::uint64_t(phys) : 0;
}

bool ntfs::readMapped(const RunMap& map, std::uint64_t offset, std::uint8_t* dst, std::size_t len,
                      bool& valid) const {
    // valid is only ever cleared in this function, never set, so a caller passing true learns
    // whether any byte came from a failed read, past the map or past the volume. With no cluster
    // size nothing can be mapped, and everything reads as zeros.
    if (clusterSize == 0) {
        std::memset(dst, 0, len);
        valid = false;
        return false;
    }
    const std::uint64_t cs = clusterSize;
    std::uint64_t vcn = offset / cs;
    std::uint64_t within = offset % cs;
    auto it = std::upper_bound(map.startVcn.begin(), map.startVcn.end(), vcn);
    // An empty map leaves ri at 0 and the loop below zero-fills the whole request.
    std::size_t ri = it == map.startVcn.begin() ? 0 : std::size_t(it - map.startVcn.begin()) - 1;
    while (len > 0) {
        if (vcn >= map.clusters || ri >= map.runs.size()) {
            std::memset(dst, 0, len);
            valid = false;
            break;
        }
        const DataRun& run = map.runs[ri];
        const std::uint64_t intoRun = vcn - map.startVcn[ri];
        // Bytes left in this run from the current position, without overflowing.
        unsigned __int128 left = (unsigned __int128)(run.length - intoRun) * cs - within;
        std::size_t n = left < len ? std::size_t(left) : len;
        if (run.sparse) {
            std::memset(dst, 0, n);
        } else {
            unsigned __int128 phys =
                (unsigned __int128)(std::uint64_t(run.lcn) + intoRun) * cs + within;
            std::size_t inside = 0;
            if (phys < volumeBytes) {
                unsigned __int128 room = volumeBytes - phys;
                inside = room < n ? std::size_t(room) : n;
            }
            std::size_t done = 0;
            while (done < inside) {
                // Reads are split into pieces of at most 1 GiB. A failed piece is zeroed and the
                // next piece is still read.
                std::size_t part = std::min<std::size_t>(inside - done, 1u << 30);
                if (!view_.read(std::uint64_t(phys + done), dst + done, part)) {
                    std::memset(dst + done, 0, part);
                    valid = false;
                }
                done += part;
            }
            if (inside < n) {
                std::memset(dst + inside, 0, n - inside);  // clusters past the end of the volume
                valid = false;
            }
        }
        dst += n;
        len -= n;
        // Moves n bytes on from the offset inside the current cluster. Since n never exceeds what
        // is left of the run, one step to the next run is enough when the new VCN leaves this run.
        std::uint64_t adv = within + n;
        vcn += adv / cs;
        within = adv % cs;
        if (vcn - map.startVcn[ri] >= run.length) ++ri;
    }
    return valid;
}

// Base number 0 is passed because this is the MFT's own record. A resident or runless data stream
// returns false, since an MFT must lie in clusters.
bool ntfs::mftMapFromRecord(std::span<const std::uint8_t> record, RunMap& map,
                            std::uint64_t& size) {
    // Record 0 and its extension records are read through the map as it grows.
    DataStream ds;
    // An extension record is readable only once the runs decoded so far reach it. With 1024-byte
    // records and 4096-byte clusters, record 40 needs 11 clusters mapped, because 10 clusters hold
    // only records 0 to 39.
    auto readExt = [&](std::uint64_t recno, std::vector<std::uint8_t>& buf) {
        buf.assign(recordSize, 0);
        bool valid = true;
        if (recno >= (unsigned __int128)ds.map.clusters * clusterSize / recordSize) return false;
        readMapped(ds.map, recno * recordSize, buf.data(), recordSize, valid);
        applyFixups(buf);
        return valid;
    };
    collectDataStream(record, 0, readExt, ds);
    map = std::move(ds.map);
    size = ds.dataSize;
    return !ds.resident && !map.runs.empty();
}

bool ntfs::locateMft(ScanObserver& observer, ScanControl& control) {
    // Geometry is taken from the boot sector first. A missing signature, a zero cluster size, an
    // MFT position past the volume or an unusable record 0 all fall through to the sweep.
    mftReady = false;
    clusterSize = boot.clusterSize;
    recordSize = boot.recordSize;
    if (boot.signature && clusterSize != 0) {
        // The 128-bit product keeps a damaged mftLcn from wrapping into a small, in-range offset.
        const unsigned __int128 pos = (unsigned __int128)boot.mftLcn * clusterSize;
        if (pos < volumeBytes) {
            observer.setStatus("boot sector is fine.Getting run of mft entry...");
            std::vector<std::uint8_t> rec;
            readRecordAt(std::uint64_t(pos), rec);
            bool ok = mftMapFromRecord(rec, mftMap, mftBytes);
            observer.setStatus("Got run...");
            if (ok) {
                mftReady = true;
                return true;
            }
        }
        // The boot sector is readable but its MFT is not: look for a copy of record 0.
    }
    return sweepForMft(observer, control);
}

bool ntfs::sweepForMft(ScanObserver& observer, ScanControl& control) {
    // Assumes 1024-byte records and tests every 512-byte boundary. The control is polled once per
    // chunk, and a stop returns false.
    observer.setStatus("boot sector corrupt.Scanning for first mft entry...");
    recordSize = 1024;
    // Chunks round up: a 25 MiB volume gives three reads, at 0, 10 and 20 MiB. Progress is set
    // every 100 chunks.
    const std::uint64_t chunks = (volumeBytes + kSweepChunk - 1) / kSweepChunk;
    observer.setRange(0, std::int64_t(chunks));
    // Each chunk is read with one record's worth of overlap, so a record at its end is whole.
    std::vector<std::uint8_t> buf(kSweepChunk + 1024);
    std::vector<std::uint8_t> rec(1024);
    // Cluster sizes to try for a record whose volume lost its boot sector: the one that puts
    // the MFT's first cluster on a record named "$MFT" wins.
    static const std::uint64_t kSizes[] = {4096,  512,    1024,   2048,   8192,    16384,  32768,
                                           65536, 131072, 262144, 524288, 1048576, 2097152};
    for (std::uint64_t n = 0; n < chunks; ++n) {
        if (control.poll()) return false;
        if (n % 100 == 0) observer.setPosition(std::int64_t(n));
        const std::uint64_t pos = n * kSweepChunk;
        const std::size_t len = std::size_t(std::min<std::uint64_t>(buf.size(), volumeBytes - pos));
        // The last chunk is shorter; clearing first keeps bytes of the previous chunk out of its
        // tail.
        std::memset(buf.data(), 0, buf.size());
        view_.read(pos, buf.data(), len);
        // off stays below kSweepChunk, so a record starting in the overlap is examined by the next
        // chunk at offset 0, not twice.
        for (std::size_t off = 0; off < kSweepChunk && off + 1024 <= len; off += 512) {
            if (std::memcmp(&buf[off], "FILE", 4) != 0) continue;
            std::memcpy(rec.data(), &buf[off], 1024);
            applyFixups(rec);
            RecordHeader h = parseRecordHeader(rec);
            // Only base records (base reference 0) can be record 0.
            if (h.baseRecord != 0) continue;
            // Is this a copy of record 0, $MFT? ($MFTMirr's own record does not qualify: its
            // data is the four-record mirror, not the MFT.)
            bool isMft = false;
            AttributeWalker walk(rec);
            Attribute a;
            FileName fn;
            while (walk.next(a))
                if (a.type == kAttrFileName && !a.nonResident &&
                    parseFileName(Bytes(&rec[a.valueOffset], a.valueLength), fn) &&
                    fn.nameLength == 4 && std::memcmp(fn.name, "$\0M\0F\0T\0", 8) == 0)
                    isMft = true;
            if (!isMft) continue;
            observer.setStatus("found mft entry.getting its run ...");
            // clusterSize is changed for each trial because mftMapFromRecord and readRecordAt read
            // with it. It is restored when no size fits this record, so the sweep goes on with the
            // earlier value.
            std::uint64_t keep = clusterSize;
            std::vector<std::uint64_t> sizes;
            // The boot sector's cluster size, when there is one, is tried before the fixed list,
            // so it may be tried twice.
            if (boot.clusterSize) sizes.push_back(boot.clusterSize);
            sizes.insert(sizes.end(), std::begin(kSizes), std::end(kSizes));
            for (std::uint64_t cs : sizes) {
                clusterSize = cs;
                RunMap map;
                std::uint64_t size = 0;
                // A map whose first run is sparse has no cluster to check against.
                if (!mftMapFromRecord(rec, map, size) || map.runs[0].sparse) continue;
                std::vector<std::uint8_t> first;
                readRecordAt(std::uint64_t(map.runs[0].lcn) * cs, first);
                // The record at the first run's LCN must be a FILE record that equals the found
                // one from byte 48 on. Failing that, it must still carry the name $MFT.
                if (std::memcmp(first.data(), "FILE", 4) != 0 ||
                    !std::equal(first.begin() + 48, first.begin() + 1024, rec.begin() + 48)) {
                    // Not byte-equal: accept when it is a record named $MFT all the same.
                    bool named = false;
                    AttributeWalker w2(first);
                    while (w2.next(a))
                        if (a.type == kAttrFileName && !a.nonResident &&
                            parseFileName(Bytes(&first[a.valueOffset], a.valueLength), fn) &&
                            fn.nameLength == 4 && std::memcmp(fn.name, "$\0M\0F\0T\0", 8) == 0)
                            named = true;
                    if (!named) continue;
                }
                observer.setStatus("got run ...");
                // On success clusterSize keeps the trial size that matched.
                mftMap = std::move(map);
                mftBytes = size;
                mftReady = true;
                return true;
            }
            clusterSize = keep;
        }
    }
    return false;
}

void ntfs::loadMftRecords(ScanObserver& observer, ScanControl& control) {
    // Every per-scan table is cleared first, so a stopped or failed pass leaves nothing from an
    // earlier one. A missing cluster size falls back to 4096.
    entries.clear();
    nodeEntry.clear();
    nameStore.clear();
    extensionSizes.clear();
    extensionNames.clear();
    slotCount = 0;
    if (!mftReady || control.poll()) return;
    if (clusterSize == 0) clusterSize = 4096;
    // The record count: the MFT's data size, no more than its runs hold and the volume holds.
    unsigned __int128 mapped = (unsigned __int128)mftMap.clusters * clusterSize;
    std::uint64_t bytes =
        mftBytes ? mftBytes : std::uint64_t(std::min<unsigned __int128>(mapped, ~0ULL));
    if (bytes > mapped) bytes = std::uint64_t(mapped);
    if (bytes > volumeBytes) bytes = volumeBytes;
    // Node numbers are 32-bit: room is left for ORPHAN_ENTRY, a stand-in root and "none".
    const std::uint64_t count = std::min<std::uint64_t>(bytes / recordSize, kMaxSlots);
    nodeEntry.assign(std::size_t(count), MftEntry::kNone);
    slotCount = std::size_t(count);

    observer.setRange(0, std::int64_t(count));
    const std::size_t perChunk = kMftChunkBytes / recordSize;
    std::vector<std::uint8_t> buf(kMftChunkBytes);
    // Holds the run of the previous chunk, so the run status is sent only when a chunk starts in a
    // new run.
    std::size_t lastRun = ~std::size_t(0);
    for (std::uint64_t r = 0; r < count; r += perChunk) {
        if (control.poll()) break;
        const std::size_t n = std::size_t(std::min<std::uint64_t>(perChunk, count - r));
        const std::uint64_t vcn = r * recordSize / clusterSize;
        auto it = std::upper_bound(mftMap.startVcn.begin(), mftMap.startVcn.end(), vcn);
        std::size_t ri = std::size_t(it - mftMap.startVcn.begin()) - 1;
        if (ri != lastRun) {
            lastRun = ri;
            observer.setStatus(printf1("parsing %lld cluster of MFT run.", mftMap.runs[ri].lcn));
        }
        // With 1024-byte records each chunk advances r by 4096, so every chunk start gets an entry
        // status.
        if (r % kStatusEvery == 0)
            observer.setStatus(printf1("parsing MFT entry %lld...", (long long)r));
        observer.setPosition(std::int64_t(r));
        bool valid = true;
        // Unreadable pieces come back as zeros and fail the FILE check below, so valid is not
        // consulted.
        readMapped(mftMap, r * recordSize, buf.data(), n * recordSize, valid);
        for (std::size_t k = 0; k < n; ++k) {
            std::span<std::uint8_t> rec(&buf[k * recordSize], recordSize);
            if (std::memcmp(rec.data(), "FILE", 4) != 0) continue;
            applyFixups(rec);
            MftEntry e;
            if (!parseRecord(rec, e)) continue;
            // Slots whose record does not decode keep kNone. entries stays in slot order, and its
            // indices fit in 32 bits because count is at most kMaxSlots.
            nodeEntry[std::size_t(r + k)] = std::uint32_t(entries.size());
            entries.push_back(e);
        }
    }
    observer.setPosition(std::int64_t(count));
}

void ntfs::takeFileName(MftEntry& e, const FileName& fn, bool& parentTaken) {
    // Any name marked as a directory sets kFolder. Only the first name gives the parent, so later
    // names such as a DOS alias or another hard link do not move the file. A parent number at or
    // above kNone becomes kNone.
    if (fn.fileAttributes & kFileAttrDirectory) e.state |= MftEntry::kFolder;
    if (!parentTaken) {  // the first file name gives the parent
        e.parentIndex =
            fn.parentRecord < MftEntry::kNone ? std::uint32_t(fn.parentRecord) : MftEntry::kNone;
        e.parentSequence = fn.parentSequence;
        parentTaken = true;
    }
    // A long name is never replaced by the DOS 8.3 alias of the same file.
    const bool dos = fn.nameSpace == kNamespaceDos;
    // A long name replaces a DOS name or an earlier long name. Only a DOS name that comes after a
    // long one is skipped.
    if (e.has(MftEntry::kNamed) && dos && !e.has(MftEntry::kDosName)) return;
    // Decoded in a reused buffer: no allocation per record.
    nameScratch.clear();
    // UTF-16LE to UTF-8: a high surrogate followed by a low one becomes one code point, so D83D
    // DE00 gives 0x1F600. An unpaired surrogate is passed to appendUtf8 as it stands.
    for (std::size_t i = 0; i < fn.nameLength; ++i) {
        std::uint32_t u = le16(fn.name + 2 * i);
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < fn.nameLength) {
            std::uint32_t w = le16(fn.name + 2 * i + 2);
            if (w >= 0xDC00 && w <= 0xDFFF) {
                u = 0x10000 + ((u - 0xD800) << 10) + (w - 0xDC00);
                ++i;
            }
        }
        appendUtf8(nameScratch, u);
    }
    std::uint32_t offset = 0;
    if (!nameStore.add(nameScratch, offset)) return;  // store full: the entry stays unnamed
    e.nameOffset = offset;
    e.nameLength = std::uint16_t(nameScratch.size());
    e.state |= MftEntry::kNamed;
    // kDosName tracks whether the kept name is a DOS one, so a long name found later can still
    // replace it.
    if (dos)
        e.state |= MftEntry::kDosName;
    else
        e.state &= std::uint8_t(~MftEntry::kDosName);
    e.fileAttributes = fn.fileAttributes;
}

bool ntfs::parseRecord(std::span<const std::uint8_t> rec, MftEntry& e) {
    // Expects a fixed-up record. Extension records only feed extensionSizes and extensionNames and
    // still return true, so they get entries too.
    const RecordHeader h = parseRecordHeader(rec);
    if (!h.isFile) return false;
    e.state |= MftEntry::kFile;
    e.sequence = h.sequence;
    if (h.flags & kRecordInUse) e.state |= MftEntry::kInUse;
    if (h.flags & kRecordIsDirectory) e.state |= MftEntry::kFolder;
    AttributeWalker walk(rec);
    Attribute a;
    if (h.baseRecord != 0) {
        // An extension record: it may hold the first piece of its base record's data, or
        // file names that did not fit into the base record.
        FileName fn;
        while (walk.next(a)) {
            // Only the piece starting at VCN 0 carries the stream's data size.
            if (a.type == kAttrData && a.nameLength == 0 && a.nonResident && a.firstVcn == 0)
                extensionSizes.emplace_back(h.baseRecord, a.dataSize);
            if (a.type == kAttrFileName && !a.nonResident &&
                parseFileName(Bytes(&rec[a.valueOffset], a.valueLength), fn)) {
                ExtensionName x{h.baseRecord, h.baseSequence, fn, {}};
                // The name is copied as raw UTF-16 units and the pointer cleared, because fn.name
                // points into the record bytes, which loadMftRecords reuses for the next chunk.
                for (std::size_t i = 0; i < fn.nameLength; ++i)
                    x.name.push_back(char16_t(le16(fn.name + 2 * i)));
                x.fn.name = nullptr;
                extensionNames.push_back(std::move(x));
            }
        }
        return true;
    }
    bool parentTaken = false;
    while (walk.next(a)) {
        switch (a.type) {
            case kAttrStandardInfo:
                // Creation, modification and access times are read at offsets 0, 8 and 24, so at
                // least 32 bytes are needed.
                if (!a.nonResident && a.valueLength >= 32) {
                    const std::uint8_t* v = &rec[a.valueOffset];
                    e.created = le64(v);
                    e.modified = le64(v + 8);
                    e.accessed = le64(v + 24);
                }
                break;
            case kAttrAttributeList:
                e.state |= MftEntry::kAttributeList;
                break;
            case kAttrFileName: {
                FileName fn;
                if (!a.nonResident && parseFileName(Bytes(&rec[a.valueOffset], a.valueLength), fn))
                    takeFileName(e, fn, parentTaken);
                break;
            }
            case kAttrData:
                // Only the first unnamed data attribute is taken. A non-resident piece with
                // firstVcn other than 0 sets nothing, so a later piece never supplies the size.
                if (a.nameLength == 0 && !e.has(MftEntry::kHasData)) {
                    if (!a.nonResident) {
                        e.dataSize = a.valueLength;
                        e.state |= MftEntry::kHasData;
                    } else if (a.firstVcn == 0) {
                        e.dataSize = a.dataSize;
                        e.state |= MftEntry::kHasData;
                    }
                }
                break;
            default:
                break;
        }
    }
    return true;
}

bool ntfs::scan(const ScanOptions& options, ScanObserver& observer, ScanControl& control) {
    // State from any earlier scan is cleared first. Then the mode picks the path: deep sweeps
    // every sector, advanced with a chosen sector reads the MFT there, and otherwise the boot
    // sector's MFT or a swept copy is used. Each successful path ends in buildTree.
    beginScan(options);
    const ScanMode mode = options.mode;
    entries.clear();
    nodeEntry.clear();
    nameStore.clear();
    mftMap.clear();
    mftBytes = 0;
    mftReady = false;
    rootIndex = orphanIndex = kNoNode;
    if (!view_.valid()) {
        failure = "Please Restart the program to re begin necessary initialization...";
        return false;
    }
    scanMode = int(mode);
    deepRecnos.clear();
    deepOffsets.clear();
    // This fails only when no size can be found for the volume.
    if (!readBootSector()) {
        failure = "The NTFS volume cannot be read: its size is unknown";
        return false;
    }
    if (mode == ScanMode::Deep) {
        deepScan(observer, control);
        buildTree(observer, control);
        return true;
    }
    if (mode == ScanMode::Advanced && options.mftSector >= 0) {
        // The MFT copy and the cluster size the user chose; the boot sector's cluster size
        // when none was chosen and it has one.
        clusterSize = options.sectorsPerCluster > 0
                          ? 512 * std::uint64_t(options.sectorsPerCluster)
                          : (boot.signature && boot.clusterSize ? boot.clusterSize : 0);
        if (clusterSize == 0) {
            failure = "No cluster size: choose the sectors per cluster";
            return false;
        }
        // The chosen sector may not lie past the volume's last 512-byte sector.
        if (std::uint64_t(options.mftSector) > volumeBytes / 512 ||
            !useFoundMft(std::uint64_t(options.mftSector) * 512, observer))
            return false;
        loadMftRecords(observer, control);
        buildTree(observer, control);
        return true;
    }
    // Standard mode, and advanced mode without a chosen copy: the boot sector's MFT, or the
    // copy of record 0 that the sweep finds.
    observer.setStatus(" ParsingBasedOnMFT is going on....");
    if (!locateMft(observer, control)) {
        // A stop by the user during the sweep still builds a tree from what is there and counts as
        // success; any other failure is reported.
        if (control.stopping()) {
            buildTree(observer, control);
            return true;
        }
        failure = "No MFT found on this NTFS volume";
        return false;
    }
    loadMftRecords(observer, control);
    buildTree(observer, control);
    return true;
}

}  // namespace mudlark
