// The data of an NTFS file: its unnamed data stream (resident, non-resident, sparse,
// LZNT1-compressed, spread over extension records by an attribute list), written to a file
// or read into memory.
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "fs/common/free_runs.h"
#include "fs/common/stream_range.h"
#include "fs/ntfs/lznt1.h"
#include "fs/ntfs/ntfs.h"

namespace mudlark {

using namespace ntfsfmt;

namespace {

// Chunk size for uncompressed reads: writeStream sizes ioBuffer to it, and freeRanges reads
// $Bitmap in pieces no larger than it.
constexpr std::size_t kIoChunk = 4u << 20;
// Cap on the bytes of a non-resident attribute list read into memory; a longer list is read only
// as far as this, so entries past 1 MiB are not seen.
constexpr std::size_t kMaxAttributeList = 1u << 20;
constexpr unsigned kMaxCompressionUnit = 8;  // 2^8 clusters per unit at most

// Only the first reason is kept; later calls just keep the flag set, so the report names the
// earliest damage found.
void markDamaged(DataStream& ds, const char* why) {
    if (!ds.damaged) ds.reason = why;
    ds.damaged = true;
}

// As for DataStream: the first reason stays. writeStream passes the stream's own reason first, so
// that reason leads the report.
void markDamaged(SaveResult& r, const std::string& why) {
    if (r.status != SaveResult::Status::Damaged) r.reason = why;
    r.status = SaveResult::Status::Damaged;
}

// Adds the runs of one non-resident piece of a stream at its VCN.
void addPiece(Bytes record, const Attribute& a, DataStream& ds) {
    // Pieces must arrive in rising VCN order without overlap. A piece starting inside clusters
    // already mapped is dropped whole, and its runs are not added.
    if (a.firstVcn < ds.map.clusters) {
        markDamaged(ds, "overlapping pieces of the data's run list");
        return;
    }
    if (a.firstVcn > ds.map.clusters) {
        // A piece is missing (its extension record is gone): the gap reads as a hole.
        markDamaged(ds, "a piece of the data's run list is missing");
        ntfsfmt::DataRun hole;
        hole.sparse = true;
        // Example: the map covers 10 clusters and the piece starts at VCN 14, so a 4-cluster hole
        // is added and the piece's runs begin at their own VCN.
        hole.length = a.firstVcn - ds.map.clusters;
        ds.map.add(hole);
    }
    // A last VCN below the first gives a count of 0 rather than a wrapped huge value.
    const std::uint64_t vcnCount = a.lastVcn >= a.firstVcn ? a.lastVcn - a.firstVcn + 1 : 0;
    std::vector<DataRun> runs;
    // Runs decoded before a failure are still added, so a partly damaged run list still maps its
    // leading clusters.
    bool ok = decodeRunList(record.subspan(a.runsOffset, a.runsLength), vcnCount, runs);
    for (const DataRun& r : runs) ds.map.add(r);
    if (!ok) markDamaged(ds, "the data's run list is damaged");
}

// Called only for the piece at VCN 0, whose sizes, flags and compression unit the whole stream
// takes.
void takeHeader(const Attribute& a, DataStream& ds) {
    ds.dataSize = a.dataSize;
    ds.initializedSize = a.initializedSize;
    ds.flags = a.flags;
    ds.compressionUnit = a.compressionUnit;
}

}  // namespace

void ntfs::collectDataStream(std::span<const std::uint8_t> record, std::uint64_t baseNumber,
                             const RecordFetch& fetch, DataStream& ds) const {
    // Reset first, so a reused DataStream carries no runs, flags or damage from an earlier file.
    ds = DataStream{};
    Attribute a;
    // The attribute list, when there is one, says where the pieces of the data live.
    std::vector<std::uint8_t> list;
    bool hasList = false;
    for (AttributeWalker w(record); w.next(a);) {
        if (a.type != kAttrAttributeList) continue;
        hasList = true;
        if (!a.nonResident) {
            list.assign(record.begin() + std::ptrdiff_t(a.valueOffset),
                        record.begin() + std::ptrdiff_t(a.valueOffset + a.valueLength));
        } else {
            // The non-resident list's own runs go into a scratch stream, and the list is read
            // through that map from the volume.
            DataStream ls;
            addPiece(record, a, ls);
            std::size_t n = std::size_t(std::min<std::uint64_t>(a.dataSize, kMaxAttributeList));
            list.assign(n, 0);
            bool valid = true;
            readMapped(ls.map, 0, list.data(), n, valid);
        }
        // Only the first attribute list in the record is used.
        break;
    }
    struct Piece {
        std::uint64_t vcn, record;
    };
    std::vector<Piece> pieces;
    // Each list entry needs at least 26 bytes at `off`: type at 0, entry length at 4, name length
    // at 6, starting VCN at 8, file reference at 16. A length below 26 stops the walk, so `off`
    // always moves forward.
    for (std::size_t off = 0; hasList && fits(list.size(), off, 26);) {
        const std::uint8_t* p = &list[off];
        std::uint32_t type = le32(p);
        std::uint16_t len = le16(p + 4);
        if (type == kAttrEnd || len < 26) break;
        if (type == kAttrData && p[6] == 0)
            pieces.push_back({le64(p + 8), le64(p + 16) & 0xFFFFFFFFFFFFULL});
        off += len;
    }
    // A stable sort keeps list order among equal VCNs, so the duplicate check below keeps the
    // first one listed.
    std::stable_sort(pieces.begin(), pieces.end(),
                     [](const Piece& x, const Piece& y) { return x.vcn < y.vcn; });

    if (pieces.empty()) {
        // Everything is in the base record: the first unnamed data attribute, and its further
        // pieces when the run list was split inside the record.
        for (AttributeWalker w(record); w.next(a);) {
            if (a.type != kAttrData || a.nameLength != 0) continue;
            if (!a.nonResident) {
                // Only the first resident unnamed data attribute is taken, and the return ends the
                // walk. Once a non-resident piece has set `present`, a later resident one is
                // skipped.
                if (ds.present) continue;
                ds.present = ds.resident = true;
                ds.residentData.assign(
                    record.begin() + std::ptrdiff_t(a.valueOffset),
                    record.begin() + std::ptrdiff_t(a.valueOffset + a.valueLength));
                ds.dataSize = ds.initializedSize = a.valueLength;
                return;
            }
            // Pieces inside the base record are added in attribute order; addPiece flags any that
            // come out of VCN order.
            if (a.firstVcn == 0) takeHeader(a, ds);
            ds.present = true;
            addPiece(record, a, ds);
        }
        return;
    }

    std::vector<std::uint8_t> ext;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0 && pieces[i].vcn == pieces[i - 1].vcn) continue;  // one piece per VCN
        std::span<const std::uint8_t> rec = record;
        // A piece listed in the base record is read from it directly; any other record number goes
        // through `fetch`.
        if (pieces[i].record != baseNumber) {
            if (!fetch(pieces[i].record, ext)) {
                markDamaged(ds, "an extension record of the data cannot be read");
                continue;
            }
            RecordHeader h = parseRecordHeader(ext);
            // The extension record must parse as a FILE record that points back to this base
            // record. Otherwise it now belongs to another file and its piece is skipped.
            if (!h.isFile || h.baseRecord != baseNumber) {
                markDamaged(ds, "an extension record of the data was reused");
                continue;
            }
            rec = ext;
        }
        for (AttributeWalker w(rec); w.next(a);) {
            if (a.type != kAttrData || a.nameLength != 0) continue;
            if (!a.nonResident) {
                // Resident data is accepted only for the piece at VCN 0, and only if nothing was
                // found before it.
                if (pieces[i].vcn != 0 || ds.present) continue;
                ds.present = ds.resident = true;
                ds.residentData.assign(rec.begin() + std::ptrdiff_t(a.valueOffset),
                                       rec.begin() + std::ptrdiff_t(a.valueOffset + a.valueLength));
                ds.dataSize = ds.initializedSize = a.valueLength;
                return;
            }
            // Only the attribute starting at the listed VCN fills this piece, and the break stops
            // after the first one, so each piece adds one attribute.
            if (a.firstVcn != pieces[i].vcn) continue;
            if (a.firstVcn == 0) takeHeader(a, ds);
            ds.present = true;
            addPiece(rec, a, ds);
            break;
        }
    }
}

// Returns false only if the record cannot be read or is not a FILE record. A damaged or absent
// stream still returns true, so callers also check `ds.present`.
bool ntfs::loadDataStream(std::int64_t index, DataStream& ds) const {
    std::vector<std::uint8_t> rec;
    if (!readRecord(index, rec) || !parseRecordHeader(rec).isFile) return false;
    // Extension records are named by record number; slotOfRecord turns that number into a slot,
    // which matters when deep mode keeps records in a sorted list rather than by number.
    auto fetch = [this](std::uint64_t recno, std::vector<std::uint8_t>& buf) {
        const std::int64_t slot = slotOfRecord(recno);
        return slot >= 0 && readRecord(slot, buf);
    };
    collectDataStream(rec, recordNumberOf(index), fetch, ds);
    return true;
}

// The load result is ignored: an unreadable record gives an empty run list.
std::vector<DataRun> ntfs::getDataRuns(std::int64_t index) {
    DataStream ds;
    loadDataStream(index, ds);
    return ds.map.runs;
}

// Returns false only when the sink fails. Damage is recorded in `result` and the call still
// returns true with what could be written.
bool ntfs::writeStream(const DataStream& ds, ByteSink& sink, SaveResult& result) {
    if (!ds.present) return true;
    if (ds.damaged) markDamaged(result, ds.reason);
    if (ds.resident) return sink.write(ds.residentData.data(), ds.residentData.size());

    const std::uint64_t cs = clusterSize;
    const RunMap& map = ds.map;
    // The 128-bit product cannot overflow. Example: 10 clusters of 4096 bytes cover 40960 bytes,
    // so a data size of 50000 is cut to 40960 and marked damaged.
    const unsigned __int128 coverage = (unsigned __int128)map.clusters * cs;
    std::uint64_t size = ds.dataSize;
    if (size > coverage) {
        markDamaged(result, "the data runs end before the file's data size");
        size = std::uint64_t(coverage);
    }
    const std::uint64_t init = std::min(ds.initializedSize, size);
    ioBuffer.resize(kIoChunk);
    // Compression is taken to be on when any bit of the flags' low byte is set and the compression
    // unit is nonzero.
    const bool compressed = (ds.flags & 0x00FF) != 0 && ds.compressionUnit != 0;

    if (!compressed) {
        std::uint64_t pos = 0;
        for (std::size_t ri = 0; ri < map.runs.size() && pos < size && !sink.full(); ++ri) {
            const DataRun& run = map.runs[ri];
            // Byte span of the run, cut at the file size. Example: a run at VCN 2 with 3 clusters
            // of 4096 bytes spans bytes 8192 to 20480.
            const std::uint64_t runStart = map.startVcn[ri] * cs;
            const std::uint64_t end = std::uint64_t(std::min<unsigned __int128>(
                (unsigned __int128)runStart + (unsigned __int128)run.length * cs, size));
            // Sparse runs and anything past the initialized size become zeros without reading the
            // volume.
            if (run.sparse || pos >= init) {
                if (!sink.zeros(end - pos)) return false;
                pos = end;
                continue;
            }
            while (pos < end && !sink.full()) {
                if (pos >= init) {  // past the initialized size: zeros
                    if (!sink.zeros(end - pos)) return false;
                    pos = end;
                    break;
                }
                // `n` is the smallest of the chunk, the rest of the run and the rest of the
                // initialized part, so the loop switches to zeros exactly at the initialized size.
                std::size_t n =
                    std::size_t(std::min<std::uint64_t>({kIoChunk, end - pos, init - pos}));
                // Volume byte offset: the run's LCN times the cluster size, plus how far `pos` is
                // into the run.
                const unsigned __int128 phys =
                    (unsigned __int128)std::uint64_t(run.lcn) * cs + (pos - runStart);
                if (phys + n > volumeBytes) {
                    // Write what lies on the volume and stop there.
                    n = phys < volumeBytes ? std::size_t(volumeBytes - phys) : 0;
                    if (n && !streamVolumeRange(view_, std::uint64_t(phys), n, sink, ioBuffer))
                        return false;
                    markDamaged(result, "the file's data lies beyond the end of the volume");
                    return true;
                }
                // The sink counts unreadable ranges. A change in that count across the read shows
                // a read error inside this range.
                const std::uint64_t lost = sink.unreadableRanges;
                if (!streamVolumeRange(view_, std::uint64_t(phys), n, sink, ioBuffer)) return false;
                if (sink.unreadableRanges != lost)
                    markDamaged(result, "a read error inside the file's data");
                pos += n;
            }
        }
        return true;
    }

    // Compressed: units of 2^compressionUnit clusters. A unit that ends in sparse clusters is
    // LZNT1 data in its leading clusters; a unit without sparse clusters is stored as it is.
    if (ds.compressionUnit > kMaxCompressionUnit || (cs << ds.compressionUnit) > (16u << 20)) {
        markDamaged(result, "unusable compression unit size");
        return true;
    }
    const std::uint64_t unitClusters = 1ULL << ds.compressionUnit;
    const std::size_t unitBytes = std::size_t(unitClusters * cs);
    unitBuffer.resize(unitBytes);
    // ioBuffer is grown only when a unit is larger than 4 MiB.
    if (ioBuffer.size() < unitBytes) ioBuffer.resize(unitBytes);
    std::uint64_t written = 0;
    std::size_t ri = 0;
    for (std::uint64_t vcn0 = 0; written < size && vcn0 < map.clusters && !sink.full();
         vcn0 += unitClusters) {
        // The last unit can be shorter than unitClusters when the run map ends inside it.
        const std::uint64_t inMap = std::min(unitClusters, map.clusters - vcn0);
        while (ri + 1 < map.runs.size() && map.startVcn[ri + 1] <= vcn0) ++ri;
        // Leading allocated clusters of the unit, and whether any of them leaves the volume.
        std::uint64_t alloc = 0;
        bool beyond = false, sawSparse = false;
        // Walks the runs that overlap this unit and counts its allocated clusters up to the first
        // sparse run.
        for (std::size_t k = ri; k < map.runs.size() && map.startVcn[k] < vcn0 + inMap; ++k) {
            const DataRun& r = map.runs[k];
            std::uint64_t from = std::max(map.startVcn[k], vcn0);
            std::uint64_t to = std::min(map.startVcn[k] + r.length, vcn0 + inMap);
            if (r.sparse) {
                sawSparse = true;
                // A hole that starts at the unit's start and spans at least two units is written
                // at once. Example: unit 16, hole of 40 clusters gives 2 units of zeros. `vcn0`
                // moves 16 here and 16 more in the loop step; the next unit then finds the hole's
                // last 8 clusters.
                if (from == vcn0 && r.length - (vcn0 - map.startVcn[k]) >= 2 * unitClusters) {
                    // A long hole: all the whole units inside it at once.
                    std::uint64_t units = (r.length - (vcn0 - map.startVcn[k])) / unitClusters;
                    std::uint64_t bytes = std::min<unsigned __int128>(
                        (unsigned __int128)units * unitBytes, size - written);
                    if (!sink.zeros(bytes)) return false;
                    written += bytes;
                    vcn0 += (units - 1) * unitClusters;
                    // Marks the unit as already written, so the check below skips it.
                    alloc = ~0ULL;  // handled
                }
                break;
            }
            if (sawSparse) break;
            alloc += to - from;
            // Flags any allocated cluster whose end lies past the volume's last byte.
            if ((unsigned __int128)(std::uint64_t(r.lcn) + (from - map.startVcn[k]) + (to - from)) *
                    cs >
                volumeBytes)
                beyond = true;
        }
        if (alloc == ~0ULL) continue;
        if (beyond) {
            markDamaged(result, "the file's data lies beyond the end of the volume");
            return true;
        }
        std::size_t produced = 0;
        // No allocated clusters: the whole unit reads as zeros.
        if (alloc == 0) {
            std::memset(unitBuffer.data(), 0, unitBytes);
            produced = unitBytes;
        } else {
            bool valid = true;
            readMapped(map, vcn0 * cs, ioBuffer.data(), std::size_t(alloc * cs), valid);
            if (!valid) markDamaged(result, "a read error inside the file's data");
            // No sparse clusters, so the unit is stored as it is. A short last unit yields only
            // its mapped bytes.
            if (alloc == inMap) {
                std::memcpy(unitBuffer.data(), ioBuffer.data(), std::size_t(alloc * cs));
                produced = std::size_t(alloc * cs);
            } else {
                Lznt1Result lz = lznt1Decompress(Bytes(ioBuffer.data(), std::size_t(alloc * cs)),
                                                 unitBuffer.data(), unitBytes);
                if (!lz.complete) markDamaged(result, "a compressed unit does not decompress");
                // What did not decode reads as zeros, so later units keep their place.
                std::memset(unitBuffer.data() + lz.produced, 0, unitBytes - lz.produced);
                produced = unitBytes;
            }
        }
        // Nothing past the file's data size is written.
        std::size_t n = std::size_t(std::min<std::uint64_t>(produced, size - written));
        // Bytes past the initialized size read as zeros.
        if (written + n > init) {
            std::size_t keep = written >= init ? 0 : std::size_t(init - written);
            std::memset(unitBuffer.data() + keep, 0, n - keep);
        }
        if (!sink.write(unitBuffer.data(), n)) return false;
        written += n;
    }
    // The run map ended before the data size was reached.
    if (written < size) markDamaged(result, "the data runs end before the file's data size");
    return true;
}

SaveResult ntfs::readFile(NodeId node, ByteSink& sink) {
    SaveResult r;
    // Every failure reports zero bytes written, whatever the sink already took.
    auto failWith = [&](const std::string& why) {
        r.status = SaveResult::Status::Failed;
        r.reason = why;
        r.bytesWritten = 0;
        return r;
    };
    const MftEntry* e = entryAt(node);
    if (!e || !e->has(MftEntry::kNamed)) return failWith("the entry has no name");
    if (e->folder()) {
        char buf[600];
        std::snprintf(buf, sizeof buf, "This is  %s directory .Please specify file names ",
                      std::string(nameOf(node)).c_str());
        return failWith(buf);
    }
    DataStream ds;
    if (!loadDataStream(node, ds)) return failWith("not a valid entry...");
    const std::uint64_t start = sink.total;
    // A failed write on a full sink is not a failure; the bytes written up to that point are
    // reported.
    if (!writeStream(ds, sink, r) && !sink.full()) return failWith("write failed: " + sink.error);
    r.bytesWritten = sink.total - start;
    return r;
}

// ---------------------------------------------------------------- free space

bool ntfs::freeRanges(std::vector<ByteRange>& out) const {
    out.clear();
    if (clusterSize == 0) return false;
    // The bitmap is record 6. In deep mode it must have been found, so its slot is looked up by
    // number.
    const std::int64_t slot = slotOfRecord(6);  // $Bitmap
    const MftEntry* e = slot < 0 ? nullptr : entryAt(slot);
    if (!e || !e->has(MftEntry::kFile) || !e->has(MftEntry::kInUse)) return false;
    // A named entry must be called $Bitmap, so a record reused for another file is not read as the
    // bitmap.
    if (e->has(MftEntry::kNamed) && nameOf(slot) != "$Bitmap") return false;
    DataStream ds;
    if (!loadDataStream(slot, ds) || !ds.present) return false;

    // One bit a cluster; no more clusters than the volume holds, whatever the bitmap's size.
    const std::uint64_t clusters = volumeClusters();
    // One bit per cluster, rounded up. Example: 1000 clusters need at most 125 bytes.
    std::uint64_t bytes = std::min<std::uint64_t>(ds.dataSize, (clusters + 7) / 8);
    if (ds.resident) {
        bytes = std::min<std::uint64_t>(bytes, ds.residentData.size());
        appendClearBitRuns(out, ds.residentData.data(), std::min(clusters, bytes * 8), 0,
                           clusterSize);
        clipFreeRanges(out, volumeBytes);
        return true;
    }
    bytes = std::uint64_t(
        std::min<unsigned __int128>(bytes, (unsigned __int128)ds.map.clusters * clusterSize));
    std::vector<std::uint8_t> chunk(std::size_t(std::min<std::uint64_t>(bytes, kIoChunk)));
    for (std::uint64_t pos = 0; pos < bytes; pos += chunk.size()) {
        const std::size_t n = std::size_t(std::min<std::uint64_t>(chunk.size(), bytes - pos));
        bool valid = true;
        readMapped(ds.map, pos, chunk.data(), n, valid);
        // Bits that could not be read say nothing: their clusters are not offered as free.
        if (!valid) continue;
        // The first cluster described by this chunk. Example: pos 4 MiB gives bit 33554432, at
        // byte offset 33554432 times the cluster size.
        const std::uint64_t firstBit = pos * 8;
        appendClearBitRuns(out, chunk.data(), std::min<std::uint64_t>(n * 8, clusters - firstBit),
                           firstBit * clusterSize, clusterSize);
    }
    clipFreeRanges(out, volumeBytes);
    return true;
}

}  // namespace mudlark

// ---------------------------------------------------------------- conditions

namespace mudlark {

// A deleted file's resident data comes with its record; its runs are checked against
// $Bitmap.
Condition ntfs::condition(NodeId node, std::string* why) {
    // Only deleted, non-empty files with resident data count as Recovered; every other case takes
    // the base class's answer.
    const NodeInfo ni = info(node);
    if (!ni.deleted || ni.kind != NodeKind::File || ni.size == 0)
        return FsReader::condition(node, why);
    DataStream ds;
    if (loadDataStream(node, ds) && ds.present && ds.resident) return Condition::Recovered;
    return FsReader::condition(node, why);
}

bool ntfs::dataRanges(NodeId node, std::vector<ByteRange>& out) {
    out.clear();
    DataStream ds;
    if (!loadDataStream(node, ds) || !ds.present || ds.resident || clusterSize == 0) return false;
    // The clusters that hold the file's size, holes (sparse runs) left out.
    std::uint64_t left = (ds.dataSize + clusterSize - 1) / clusterSize;
    for (const auto& r : ds.map.runs) {
        if (left == 0) break;
        const std::uint64_t n = std::min<std::uint64_t>(r.length, left);
        left -= n;
        // Sparse runs still use up their share of `left`, but add no range.
        if (r.sparse) continue;
        // A negative or very large LCN fails the whole call rather than giving an overflowing byte
        // offset.
        if (r.lcn < 0 || std::uint64_t(r.lcn) > UINT64_MAX / clusterSize / 2) return false;
        out.push_back({std::uint64_t(r.lcn) * clusterSize, n * clusterSize});
    }
    return true;
}

}  // namespace mudlark
