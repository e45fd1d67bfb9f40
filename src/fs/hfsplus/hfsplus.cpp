/*
 * Reads an HFS+ volume, including one embedded in a wrapper, into a flat list of catalog entries
 * and serves that list as a tree with file data, times and free ranges. scan clears all state,
 * then reads the volume header, fills overflow from the extents-overflow B-tree, and walks the
 * catalog's leaf nodes. It can also sweep the whole volume for stray leaf nodes, and it finally
 * runs linkEntries to build firstChild/nextSibling links under the root and an orphan folder. Each
 * entry keeps its name in nameStore and eight extents in extentStore, and byId maps catalog IDs to
 * entry indexes. The tree queries, readFile, dataRanges and freeRanges all rely on a completed
 * scan.
 */
#include "fs/hfsplus/hfsplus.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>

#include "base/walk_guard.h"
#include "fs/common/stream_range.h"
#include "fs/hfsplus/hfsplus_names.h"

namespace mudlark {

using namespace hfsplus;

namespace {

// Status and failure texts stored in failure or passed to the observer.
constexpr const char* kWorkDone = "Work Done.";
constexpr const char* kWorkAborted = "Work Aborted....";
constexpr const char* kBlockSizeInvalid = "BlockSize not valid .Aborting..";
constexpr const char* kOrphanName = "ORPHAN_ENTRY";
// walkBTree reads nodes in batches of about this many bytes.
constexpr std::uint64_t kCopyChunk = 1 << 20;
// sweepCatalogNodes steps through the volume in chunks of this size.
constexpr std::uint64_t kSweepChunk = 1 << 20;
// The allocation file's catalog ID, used as the overflow key for the bitmap fork in freeRanges.
constexpr std::uint32_t kAllocationFileId = 6;

}  // namespace

// ---------------------------------------------------------------- reading

bool HFSP::readVol(std::uint64_t offset, void* dst, std::size_t n) const {
    // Offsets are relative to volumeOffset. Anything past volumeBytes is zero-filled and makes the
    // result false; a zero-length read at the end counts as success.
    auto* d = static_cast<std::uint8_t*>(dst);
    const std::uint64_t have = volumeBytes();
    if (offset >= have) {
        std::memset(d, 0, n);
        return n == 0;
    }
    // Only the part inside the volume is read. The rest is zeroed, and the call fails even if the
    // inside part read correctly.
    const std::size_t inside = std::size_t(std::min<std::uint64_t>(n, have - offset));
    bool ok = view_.read(volumeOffset + offset, d, inside);
    if (inside < n) {
        std::memset(d + inside, 0, n - inside);
        ok = false;
    }
    return ok;
}

std::uint64_t HFSP::volumeBytes() const {
    if (!view_.valid()) return 0;
    // The view's bytes after volumeOffset, capped at blockSize*totalBlocks once the header has set
    // both values. readVolumeHeader zeroes blockSize, so the header read itself is capped by the
    // view alone.
    std::uint64_t have = view_.size() > volumeOffset ? view_.size() - volumeOffset : 0;
    if (blockSize && header.totalBlocks)
        have = std::min<std::uint64_t>(have, blockSize * header.totalBlocks);
    return have;
}

std::uint64_t HFSP::forkToVolume(const std::vector<Extent>& extents,
                                 std::uint64_t forkOffset) const {
    // Maps a fork offset to a volume offset by walking the extents. With blockSize 4096 and
    // extents {100,2},{500,3}, fork offset 10000 is block 2 with remainder 1808. The first extent
    // has only 2 blocks, so the offset falls in block 0 of the second extent: 500*4096+1808 =
    // 2049808. The result is UINT64_MAX without a block size or past the last extent.
    if (!blockSize) return UINT64_MAX;
    std::uint64_t block = forkOffset / blockSize;
    for (const Extent& e : extents) {
        if (block < e.blockCount)
            return (e.startBlock + block) * blockSize + forkOffset % blockSize;
        block -= e.blockCount;
    }
    return UINT64_MAX;
}

bool HFSP::readFork(const std::vector<Extent>& extents, std::uint64_t bytes, RawBuffer& out) const {
    // Lays whole extents back to back. The result is false if any read fails or if the extents
    // cover fewer than `bytes`; any uncovered tail is zeroed.
    out.resize(std::size_t(bytes));
    std::uint64_t pos = 0;
    bool ok = true;
    for (const Extent& e : extents) {
        if (pos >= bytes) break;
        const std::uint64_t n =
            std::min<std::uint64_t>(std::uint64_t(e.blockCount) * blockSize, bytes - pos);
        ok = readVol(std::uint64_t(e.startBlock) * blockSize, out.data() + pos, std::size_t(n)) &&
             ok;
        pos += n;
    }
    if (pos < bytes) std::memset(out.data() + pos, 0, std::size_t(bytes - pos));
    return ok && pos >= bytes;
}

std::vector<Extent> HFSP::forkExtents(std::uint32_t fileId, std::uint8_t forkType,
                                      const ExtentRecord& first, std::uint32_t totalBlocks) const {
    std::vector<Extent> out;
    std::uint64_t covered = 0;
    // Extents from the catalog record end at the first slot with a zero count.
    for (const Extent& e : first) {
        if (e.blockCount == 0) break;
        out.push_back(e);
        covered += e.blockCount;
    }
    // Each overflow record continues the fork at the block count reached so far; a record
    // that adds nothing ends the lookup, and no record can be used twice.
    for (std::size_t guard = overflow.size(); covered < totalBlocks && guard > 0; --guard) {
        // Overflow keys hold a 32-bit start block. The guard allows at most as many lookups as
        // there are overflow records.
        if (covered > UINT32_MAX) break;
        // The key is (file, fork, blocks covered so far). For example, if the first eight extents
        // total 800 blocks, the lookup is (fileId, forkType, 800).
        auto it = overflow.find({fileId, forkType, std::uint32_t(covered)});
        if (it == overflow.end()) break;
        std::uint64_t added = 0;
        for (const Extent& e : it->second) {
            if (e.blockCount == 0) break;
            out.push_back(e);
            added += e.blockCount;
        }
        if (added == 0) break;
        covered += added;
    }
    return out;
}

// ---------------------------------------------------------------- the scan

bool HFSP::readVolumeHeader() {
    // Reset so the first header read starts at the view's beginning and is not capped by an
    // earlier scan's block size.
    volumeOffset = 0;
    blockSize = 0;
    std::uint8_t buf[512];
    readVol(kVolumeHeaderOffset, buf, sizeof buf);
    // A wrapper moves volumeOffset to the embedded volume, and the header is re-read at the same
    // relative offset.
    if (auto wrapped = decodeWrapper(Bytes(buf, sizeof buf))) {
        volumeOffset = wrapped->offset;
        readVol(kVolumeHeaderOffset, buf, sizeof buf);
    }
    HeaderError why = HeaderError::None;
    auto h = decodeVolumeHeader(Bytes(buf, sizeof buf), &why);
    if (!h) {
        // Only a rejected block size gets its own failure text.
        failure = why == HeaderError::BlockSize ? kBlockSizeInvalid : kWorkAborted;
        return false;
    }
    header = *h;
    blockSize = header.blockSize;
    return true;
}

bool HFSP::readForkRange(const std::vector<Extent>& extents, std::uint64_t offset, std::size_t n,
                         std::uint8_t* dst) const {
    // Piece by piece: a node may straddle two extents.
    bool ok = true;
    // Stops at the first offset the extents do not map, zero-fills from there, and returns false.
    for (std::size_t done = 0; done < n;) {
        const std::uint64_t at = forkToVolume(extents, offset + done);
        if (at == UINT64_MAX) {
            std::memset(dst + done, 0, n - done);
            return false;
        }
        // Bytes left in the current allocation block. With blockSize 4096 and offset 5000 that is
        // 4096-904 = 3192.
        const std::uint64_t inBlock = blockSize - (offset + done) % blockSize;
        // Extend the piece over following blocks as long as they are contiguous on the volume.
        std::uint64_t len = std::min<std::uint64_t>(inBlock, n - done);
        // Grows the piece one block at a time while the next fork offset maps to the next volume
        // byte, so contiguous extents are read in one call.
        while (done + len < n && forkToVolume(extents, offset + done + len) == at + len)
            len = std::min<std::uint64_t>(len + blockSize, n - done);
        ok = readVol(at, dst + done, std::size_t(len)) && ok;
        done += std::size_t(len);
    }
    return ok;
}

bool HFSP::walkBTree(const std::vector<Extent>& extents, std::uint64_t forkBytes,
                     ScanObserver* observer, ScanControl& control,
                     const std::function<void(const NodeView&)>& leaf) {
    // Only the header node's first 512 bytes are needed to decode the B-tree header and its node
    // size.
    std::uint8_t first[512];
    if (forkBytes < 512) return false;
    readForkRange(extents, 0, sizeof first, first);
    auto hdr = decodeBTreeHeader(Bytes(first, sizeof first));
    if (!hdr) return false;
    const std::size_t ns = hdr->nodeSize;
    // The node count is bounded by the fork's bytes, so node reads stay inside the fork.
    const std::uint64_t nodes = std::min<std::uint64_t>(hdr->totalNodes, forkBytes / ns);
    // Kept for loadCatalog, which records it as catalogNodeSize.
    lastNodeSize = hdr->nodeSize;
    // What the header counts, bounded by what the nodes can hold (a folder record takes at
    // least 96 bytes) and by a fixed cap: growth takes over beyond it.
    leafRecordsHint =
        std::min<std::uint64_t>({hdr->leafRecords, nodes * (ns / 96), std::uint64_t(1) << 22});
    // The live leaf chain, from the nodes' descriptors alone; a visited set ends cycles.
    std::vector<std::uint8_t> live(std::size_t(nodes), 0);
    std::uint8_t desc[14];
    // Stops at a zero link, an out-of-range node, a node already visited, a node that is not a
    // leaf, or after as many steps as there are nodes.
    for (std::uint64_t n = hdr->firstLeafNode, steps = 0;
         n != 0 && n < nodes && !live[n] && steps < nodes; ++steps) {
        readForkRange(extents, n * ns, sizeof desc, desc);
        const NodeDescriptor d = decodeNodeDescriptor(Bytes(desc, sizeof desc));
        if (d.kind != kLeafNode) break;
        live[n] = 1;
        n = d.fLink;
    }
    // Then every node once, in file order, in large reads through a reused buffer.
    const std::uint64_t perChunk = std::max<std::uint64_t>(1, kCopyChunk / ns);
    // The chunkBuffer member is reused across walks.
    RawBuffer& buf = chunkBuffer;
    if (observer) observer->setRange(0, std::int64_t(nodes));
    for (std::uint64_t n0 = 0; n0 < nodes; n0 += perChunk) {
        if (observer) observer->setPosition(std::int64_t(n0));
        // Cancelling stops the walk early, but the function still returns true.
        if (control.poll()) break;
        const std::uint64_t count = std::min(perChunk, nodes - n0);
        buf.resize(std::size_t(count * ns));
        readForkRange(extents, n0 * ns, buf.size(), buf.data());
        for (std::uint64_t i = 0; i < count; ++i) {
            const std::uint8_t* p = buf.data() + i * ns;
            // Only nodes whose kind byte is leaf and whose height byte is 1 are passed on. Nodes
            // off the live chain are passed too, with live set to false.
            if (std::int8_t(p[8]) != kLeafNode || p[9] != 1) continue;
            const std::uint64_t n = n0 + i;
            // The node's volume offset, or UINT64_MAX if the fork does not map it.
            leaf(NodeView{p, ns, forkToVolume(extents, n * ns), live[n] != 0});
        }
    }
    return true;
}

std::uint64_t HFSP::forkBytes(const std::vector<Extent>& extents, std::uint64_t logicalSize) const {
    std::uint64_t bytes = 0;
    for (const Extent& e : extents) bytes += std::uint64_t(e.blockCount) * blockSize;
    // Bounded by the extents' capacity, the logical size and the volume size, so no walk reads
    // past any of them.
    return std::min({bytes, logicalSize, volumeBytes()});
}

// Only the extents listed in the volume header are used for the overflow file itself. scan does
// not check this function's result.
bool HFSP::loadExtentsOverflow(ScanControl& control) {
    overflow.clear();
    std::vector<Extent> ext;
    for (const Extent& e : header.extentsFile.extents) {
        if (e.blockCount == 0) break;
        ext.push_back(e);
    }
    std::vector<std::uint16_t> offs;
    // Live records first would need two passes; instead a live record replaces a stale one.
    std::map<std::tuple<std::uint32_t, std::uint8_t, std::uint32_t>, bool> fromLive;
    return walkBTree(
        ext, forkBytes(ext, header.extentsFile.logicalSize), nullptr, control,
        [&](const NodeView& v) {
            const Bytes node(v.p, v.size);
            // Room for an offset table of ns/2+1 entries; record i spans offs[i] to offs[i+1].
            offs.resize(v.size / 2 + 1);
            const NodeDescriptor d = decodeNodeDescriptor(node);
            const std::size_t valid = checkedRecordOffsets(node, d.numRecords, offs.data());
            for (std::size_t i = 0; i < valid; ++i) {
                auto rec =
                    decodeExtentsRecord(node.subspan(offs[i], std::size_t(offs[i + 1] - offs[i])));
                if (!rec) continue;
                const auto key =
                    std::tuple{rec->first.fileId, rec->first.forkType, rec->first.startBlock};
                // A key seen for the first time is stored. A later copy replaces it only when the
                // later copy is live and the stored one is not, so among equals the first copy in
                // file order wins.
                auto [it, added] = fromLive.emplace(key, v.live);
                if (added || (v.live && !it->second)) {
                    overflow[key] = rec->second;
                    it->second = v.live;
                }
            }
        });
}

void HFSP::takeRecord(const CatalogRecord& r, std::uint64_t nodeOffset, std::uint32_t recordOffset,
                      bool live) {
    // An unseen catalog ID gets a new entry below; a known one reuses its slot.
    std::int32_t slot = -1;
    if (auto it = byId.find(r.catalogId); it != byId.end()) {
        // A live record replaces any stale copy (freed nodes, node free space and the journal
        // hold older versions of records) and is never replaced itself. Among stale copies the
        // most recent one stays: the latest change date, then the most blocks (a file's record
        // is written when it is created, and again as its data grows).
        const CatalogEntry& have = entries[std::size_t(it->second)];
        if (have.live) return;
        if (!live) {
            // Compares the later of the two modification dates, then block count, then size. A tie
            // keeps the stored copy. For example, with equal dates, 10 blocks beats 4.
            auto age = [](std::uint32_t a, std::uint32_t c, std::uint32_t blocks,
                          std::uint64_t size) { return std::tuple(std::max(a, c), blocks, size); };
            if (age(r.attributeModDate, r.contentModDate, r.dataFork.totalBlocks,
                    r.dataFork.logicalSize) <=
                age(have.attributeModDate, have.contentModDate, have.totalBlocks, have.logicalSize))
                return;
        }
        slot = it->second;
    } else {
        // Each new entry owns eight extent slots at extentIndex, which are overwritten whenever
        // the entry is replaced.
        slot = std::int32_t(entries.size());
        entries.emplace_back();
        extentStore.resize(extentStore.size() + 8);
        entries.back().extentIndex = std::uint32_t(extentStore.size() - 8);
        byId.emplace(r.catalogId, slot);
    }
    CatalogEntry& e = entries[std::size_t(slot)];
    e.recordType = r.recordType;
    e.parentId = r.parentId;
    e.catalogId = r.catalogId;
    e.totalBlocks = r.dataFork.totalBlocks;
    e.logicalSize = r.dataFork.logicalSize;
    e.resourceSize = r.resourceFork.logicalSize;
    e.nodeOffset = nodeOffset;
    e.recordOffset = recordOffset;
    e.createDate = r.createDate;
    e.contentModDate = r.contentModDate;
    e.attributeModDate = r.attributeModDate;
    e.accessDate = r.accessDate;
    e.fileMode = r.fileMode;
    e.live = live;
    std::copy(r.dataFork.extents.begin(), r.dataFork.extents.end(),
              extentStore.begin() + std::ptrdiff_t(e.extentIndex));
    // Names are only ever appended. A replaced entry points to its new text, and the old text
    // stays in nameStore.
    e.nameOffset = std::uint32_t(nameStore.size());
    // The record's name is counted in 2-byte units.
    appendName(nameStore, r.name.data(), r.name.size() / 2);
    e.nameLength = std::uint32_t(nameStore.size() - e.nameOffset);
}

void HFSP::takeLeafNode(const std::uint8_t* p, std::size_t ns, std::uint64_t nodeOffset,
                        bool live) {
    // Reused per thread across calls, so large offset tables are not reallocated for every node.
    thread_local std::vector<std::uint16_t> offs;
    offs.resize(ns / 2 + 1);
    const Bytes node(p, ns);
    const NodeDescriptor d = decodeNodeDescriptor(node);
    const std::size_t valid = checkedRecordOffsets(node, d.numRecords, offs.data());
    for (std::size_t i = 0; i < valid; ++i) {
        if (auto r = decodeCatalogRecord(node.subspan(offs[i], std::size_t(offs[i + 1] - offs[i]))))
            takeRecord(*r, nodeOffset, offs[i], live);
    }
    // The node's free space (between its last record and its offset table) keeps records the
    // file system removed from the node: deleted files and folders, older copies.
    const std::size_t tableStart = ns - 2 * (std::size_t(d.numRecords) + 1);
    // Free space begins at the end of the last record, or right after the 14-byte descriptor when
    // the node has no records.
    const std::size_t from = valid > 0 && valid == d.numRecords ? offs[valid] : 14;
    if (valid != d.numRecords || tableStart > ns) return;  // no trustworthy free-space bound
    // Scans even offsets while there is room for a minimal 8-byte key plus the 88-byte folder
    // record.
    for (std::size_t o = from + (from & 1); o + 8 + 88 <= tableStart;) {
        const std::size_t keyLength = be16(p + o);
        // The key length must equal 6 plus twice the key's name length, within 8..516; otherwise
        // the scan moves on by 2.
        if (keyLength < 8 || keyLength > 516 || keyLength != 6 + 2 * std::size_t(be16(p + o + 6))) {
            o += 2;
            continue;
        }
        auto r = decodeCatalogRecord(node.subspan(o, tableStart - o));
        if (!r) {
            o += 2;
            continue;
        }
        // Records found in free space are always stored as stale.
        takeRecord(*r, nodeOffset, std::uint32_t(o), false);
        // Skips the length field, the key and the record body: 248 bytes for a file and 88 for
        // anything else. For example, a file with key length 20 advances 2+20+248 = 270 bytes,
        // then rounds up to even.
        o += 2 + keyLength + (r->recordType == kFileRecord ? 248 : 88);
        o += o & 1;
    }
}

bool HFSP::loadCatalog(ScanObserver& observer, ScanControl& control) {
    // Must run after loadExtentsOverflow, because forkExtents appends the catalog's overflow
    // records.
    catalogExtents =
        forkExtents(kCatalogFileId, 0, header.catalogFile.extents, header.catalogFile.totalBlocks);
    lastNodeSize = 0;
    // Room for every record the header counts (half of them are thread records), bounded by
    // what the nodes can hold.
    const bool ok =
        walkBTree(catalogExtents, forkBytes(catalogExtents, header.catalogFile.logicalSize),
                  &observer, control, [&](const NodeView& v) {
                      // Reserves once, on the first leaf, after walkBTree has set leafRecordsHint.
                      // A hint of 100000 reserves 50016 entries and 400128 extent slots.
                      if (entries.capacity() == 0) {
                          const std::size_t want = std::size_t(leafRecordsHint / 2 + 16);
                          entries.reserve(want);
                          extentStore.reserve(want * 8);
                          byId.reserve(want);
                          nameStore.reserve(want * 16);
                      }
                      takeLeafNode(v.p, v.size, v.volumeOffset, v.live);
                  });
    // Stays 0 when the catalog header could not be decoded, which makes the sweep try both guessed
    // sizes.
    catalogNodeSize = lastNodeSize;
    return ok;
}

void HFSP::sweepCatalogNodes(ScanObserver& observer, ScanControl& control) {
    sweepMode = true;
    // The catalog header's node size when it was readable; otherwise the sizes mkfs tools use,
    // smallest first (a node whose offset table checks out at that size is taken as one).
    std::vector<std::size_t> sizes;
    if (catalogNodeSize)
        sizes.push_back(catalogNodeSize);
    else
        sizes = {4096, 8192};
    // Sized for the largest node size tried, 8192.
    std::vector<std::uint16_t> offs(8192 / 2 + 1);
    const std::size_t maxNs = *std::max_element(sizes.begin(), sizes.end());
    const std::uint64_t total = volumeBytes();
    // One chunk plus one extra node, so a node that starts near the chunk's end is read whole.
    std::vector<std::uint8_t> buf(std::size_t(kSweepChunk + maxNs));
    // The catalog file itself was read node by node already: its blocks are passed over.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> skip;
    // The catalog's own blocks are skipped only when its node size was known, that is, when the
    // catalog was walked.
    if (catalogNodeSize)
        for (const Extent& e : catalogExtents)
            skip.emplace_back(std::uint64_t(e.startBlock) * blockSize,
                              (std::uint64_t(e.startBlock) + e.blockCount) * blockSize);
    // Sorted so nextSkip only ever moves forward.
    std::sort(skip.begin(), skip.end());
    std::size_t nextSkip = 0;
    // Progress is counted in chunks.
    observer.setRange(0, std::int64_t(total / kSweepChunk + 1));
    for (std::uint64_t start = 0; start < total; start += kSweepChunk) {
        observer.setPosition(std::int64_t(start / kSweepChunk));
        if (control.poll()) break;
        const std::size_t want =
            std::size_t(std::min<std::uint64_t>(kSweepChunk + maxNs, total - start));
        readVol(start, buf.data(), want);
        // Nodes are only looked for in the first kSweepChunk bytes; the extra bytes are examined
        // again as the start of the next chunk.
        const std::size_t limit = std::size_t(std::min<std::uint64_t>(kSweepChunk, want));
        // Nodes lie on 512-byte boundaries wherever they are (catalog blocks, journal blocks).
        for (std::size_t pos = 0; pos < limit; pos += 512) {
            const std::uint64_t at = start + pos;
            while (nextSkip < skip.size() && skip[nextSkip].second <= at) ++nextSkip;
            if (nextSkip < skip.size() && skip[nextSkip].first <= at) {
                // Jumps to the end of the skip range, or to the chunk limit. The 512 is subtracted
                // because the loop adds it back.
                pos = std::size_t(std::min<std::uint64_t>(skip[nextSkip].second - start, limit)) -
                      512;
                continue;
            }
            const std::uint8_t* p = buf.data() + pos;
            // Descriptor test: kind byte 0xFF, height 1, and a zero high byte in the record count.
            if (p[8] != 0xFF || p[9] != 1 || p[10] != 0) continue;  // leaf, height 1, < 256 records
            for (std::size_t ns : sizes) {
                // The node's last two bytes hold the first record's offset, which must be 14
                // (right after the descriptor), and the node must count at least one record.
                if (pos + ns > want || be16(p + ns - 2) != 14 || p[11] == 0) continue;
                // With a known node size the tests above are enough. With guessed sizes the whole
                // offset table must check out, and 4096 is tried before 8192.
                if (sizes.size() > 1 &&
                    checkedRecordOffsets(Bytes(p, ns), p[11], offs.data()) != p[11])
                    continue;
                // Swept nodes are always stale, so takeRecord never lets them replace a live
                // record.
                takeLeafNode(p, ns, start + pos, false);
                break;
            }
        }
    }
}

// A folder with no catalog record behind it. It gets eight extent slots like every entry so that
// extentIndex stays in range, and it is not entered in byId.
std::int32_t HFSP::addFolder(std::uint32_t id, std::uint32_t parent, std::string_view name) {
    CatalogEntry e;
    e.recordType = kFolderRecord;
    e.catalogId = id;
    e.parentId = parent;
    e.synthetic = true;
    e.nameOffset = std::uint32_t(nameStore.size());
    e.nameLength = std::uint32_t(name.size());
    nameStore += name;
    e.extentIndex = std::uint32_t(extentStore.size());
    extentStore.resize(extentStore.size() + 8);
    entries.push_back(e);
    return std::int32_t(entries.size() - 1);
}

void HFSP::linkEntries() {
    auto root = byId.find(kRootFolderId);
    // The root is synthesized when ID kRootFolderId is missing or is not a folder.
    if (root == byId.end() || !entries[std::size_t(root->second)].isFolder()) {
        const std::int32_t r = addFolder(kRootFolderId, kRootParentId, "");
        byId[kRootFolderId] = r;
        rootIndex = r;
    } else {
        rootIndex = root->second;
    }
    const std::size_t n = entries.size();
    // Parent of each entry by its key's parent ID (a folder other than itself), as an index.
    std::vector<std::int32_t> parent(n, -1);
    // The root is skipped, so its own parent ID is never followed.
    for (std::size_t i = 0; i < n; ++i) {
        if (std::int64_t(i) == rootIndex) continue;
        auto it = byId.find(entries[i].parentId);
        if (it != byId.end() && std::size_t(it->second) != i &&
            entries[std::size_t(it->second)].isFolder())
            parent[i] = it->second;
    }
    // Children of each index in entry order (the live chain's key order first).
    std::vector<std::uint32_t> start(n + 2, 0), kids(n);
    // Counting sort of children by parent. For parents [-1,0,0,1], start begins 0,2,3,3,3 and kids
    // becomes [1,2,3], so entry 0 has kids[0..2) = {1,2} and entry 1 has {3}.
    for (std::size_t i = 0; i < n; ++i)
        if (parent[i] >= 0) ++start[std::size_t(parent[i]) + 1];
    for (std::size_t i = 0; i < n; ++i) start[i + 1] += start[i];
    {
        std::vector<std::uint32_t> fill(start.begin(), start.end() - 1);
        for (std::size_t i = 0; i < n; ++i)
            if (parent[i] >= 0) kids[fill[std::size_t(parent[i])]++] = std::uint32_t(i);
    }
    // Tree links are made only along a breadth-first walk from the root, so every entry is
    // linked once and parent cycles of a damaged catalog cannot form a loop in the tree.
    std::vector<std::uint8_t> reached(n + 1, 0);
    std::vector<std::int32_t> lastChild(n + 1, -1);
    for (auto& e : entries) e.firstChild = e.nextSibling = -1;
    auto link = [&](std::int32_t p, std::int32_t c) {
        if (lastChild[std::size_t(p)] < 0)
            entries[std::size_t(p)].firstChild = c;
        else
            entries[std::size_t(lastChild[std::size_t(p)])].nextSibling = c;
        lastChild[std::size_t(p)] = c;
        reached[std::size_t(c)] = 1;
    };
    std::vector<std::int32_t> queue;
    auto expand = [&](std::int32_t from) {
        queue.clear();
        queue.push_back(from);
        for (std::size_t q = 0; q < queue.size(); ++q) {
            const std::size_t u = std::size_t(queue[q]);
            if (u >= n) continue;
            for (std::uint32_t k = start[u]; k < start[u + 1]; ++k) {
                const std::int32_t c = std::int32_t(kids[k]);
                if (reached[std::size_t(c)]) continue;
                link(std::int32_t(u), c);
                queue.push_back(c);
            }
        }
    };
    // The root is marked reached first, so an entry that names the root's child as its parent
    // cannot link the root again.
    reached[std::size_t(rootIndex)] = 1;
    expand(std::int32_t(rootIndex));
    // Entries whose parent is missing, and then members of parent cycles that never reach the
    // root, go below ORPHAN_ENTRY.
    orphanIndex = kNoNode;
    // Pass 0 takes entries whose parent was not found. Pass 1 takes whatever is still unreached:
    // members of parent cycles and the entries below them. Each is linked under the orphan folder
    // and its subtree expanded, so later members of the same cycle are already reached.
    for (int pass = 0; pass < 2; ++pass) {
        for (std::size_t i = 0; i < n; ++i) {
            if (reached[i] || (pass == 0 && parent[i] >= 0)) continue;
            if (orphanIndex == kNoNode) {
                // Created on first need, with catalog ID 0 and the root as parent.
                orphanIndex = addFolder(0, kRootFolderId, kOrphanName);
                reached.push_back(0);
                lastChild.push_back(-1);
                link(std::int32_t(rootIndex), std::int32_t(orphanIndex));
            }
            link(std::int32_t(orphanIndex), std::int32_t(i));
            expand(std::int32_t(i));
        }
    }
}

bool HFSP::scan(const ScanOptions& options, ScanObserver& observer, ScanControl& control) {
    const ScanMode mode = options.mode;
    entries.clear();
    nameStore.clear();
    extentStore.clear();
    byId.clear();
    overflow.clear();
    catalogExtents.clear();
    rootIndex = orphanIndex = kNoNode;
    catalogNodeSize = 0;
    sweepMode = false;
    failure.clear();
    if (!view_.valid()) {
        failure = kWorkAborted;
        return false;
    }
    if (!readVolumeHeader()) return false;
    // Its result is not checked. Missing overflow records only shorten forks.
    loadExtentsOverflow(control);
    const bool catalogRead = loadCatalog(observer, control);
    // Only Standard mode gives up when the catalog walk fails. The other modes go on to the volume
    // sweep and link whatever records were found.
    if (mode == ScanMode::Standard && !catalogRead) {
        failure = kWorkAborted;
        return false;
    }
    if (mode != ScanMode::Standard) sweepCatalogNodes(observer, control);
    linkEntries();
    observer.setStatus(kWorkDone);
    return true;
}

// ---------------------------------------------------------------- the tree

NodeId HFSP::findById(std::uint32_t catalogId) const {
    auto it = byId.find(catalogId);
    return it == byId.end() ? kNoNode : it->second;
}

std::string_view HFSP::nameOf(NodeId node) const {
    if (node < 0 || std::size_t(node) >= entries.size()) return {};
    const CatalogEntry& e = entries[std::size_t(node)];
    // A slice of nameStore given by the entry's offset and length.
    return std::string_view(nameStore).substr(e.nameOffset, e.nameLength);
}

void HFSP::children(NodeId node, std::vector<NodeId>& out) const {
    out.clear();
    if (node < 0 || std::size_t(node) >= entries.size()) return;
    // The walk is capped at entries.size() steps.
    std::size_t guard = entries.size();
    for (std::int32_t c = entries[std::size_t(node)].firstChild; c >= 0 && guard-- > 0;
         c = entries[std::size_t(c)].nextSibling)
        out.push_back(c);
}

bool HFSP::hasChildren(NodeId node) const {
    return node >= 0 && std::size_t(node) < entries.size() &&
           entries[std::size_t(node)].firstChild >= 0;
}

NodeInfo HFSP::info(NodeId node) const {
    NodeInfo i;
    if (node < 0 || std::size_t(node) >= entries.size()) return i;
    const CatalogEntry& e = entries[std::size_t(node)];
    i.name = std::string(nameOf(node));
    i.kind = e.isFolder() ? NodeKind::Folder : NodeKind::File;
    // Stale records count as deleted, but synthetic folders do not.
    i.deleted = !e.live && !e.synthetic;
    i.size = e.logicalSize;
    return i;
}

EntryTexts HFSP::formatEntryTimes(NodeId node) const {
    EntryTexts t;
    if (node < 0 || std::size_t(node) >= entries.size()) return t;
    const CatalogEntry& e = entries[std::size_t(node)];
    if (e.synthetic) return t;
    auto text = [](std::uint32_t d) {
        // A zero date gives empty text.
        return d ? formatDateText(toLocalTm(hfsToUnix(d))) : std::string();
    };
    t.created = text(e.createDate);
    t.accessed = text(e.accessDate);
    t.modified = text(e.contentModDate);
    // Each set bit appends its text in table order. For example, mode 0x1A4 gives
    // "-Owner:W-Owner:R-OR-GR".
    static const std::pair<std::uint16_t, const char*> bits[] = {
        {0x040, "-Owner:X"}, {0x080, "-Owner:W"}, {0x100, "-Owner:R"},
        {0x001, "-OX"},      {0x002, "-OW"},      {0x004, "-OR"},
        {0x008, "-GX"},      {0x010, "-GW"},      {0x020, "-GR"}};
    for (const auto& [bit, txt] : bits)
        if (e.fileMode & bit) t.attributes += txt;
    return t;
}

FileTimes HFSP::fileTimes(NodeId node) const {
    FileTimes t;
    if (node < 0 || std::size_t(node) >= entries.size()) return t;
    const CatalogEntry& e = entries[std::size_t(node)];
    auto ts = [](std::uint32_t d) -> std::optional<Timestamp> {
        // A zero date gives no timestamp.
        if (!d) return std::nullopt;
        return Timestamp{hfsToUnix(d), 0};
    };
    t.created = ts(e.createDate);
    t.modified = ts(e.contentModDate);  // the content-modification date is the last write
    t.accessed = ts(e.accessDate);
    return t;
}

// ---------------------------------------------------------------- file data

SaveResult HFSP::readFile(NodeId node, ByteSink& sink) {
    SaveResult res;
    if (node < 0 || std::size_t(node) >= entries.size() || entries[std::size_t(node)].isFolder()) {
        res.status = SaveResult::Status::Failed;
        res.reason = "not a file";
        return res;
    }
    const CatalogEntry& e = entries[std::size_t(node)];
    ExtentRecord first;
    std::copy_n(extentStore.begin() + std::ptrdiff_t(e.extentIndex), 8, first.begin());
    // Rebuilds the data fork from the entry's eight stored extents plus any overflow records.
    const std::vector<Extent> ext = forkExtents(e.catalogId, 0, first, e.totalBlocks);
    // bytesWritten is the growth of sink.total, so the sink may already hold other output.
    const std::uint64_t before = sink.total;
    std::uint64_t remaining = e.logicalSize;
    const std::uint64_t have = volumeBytes();
    std::vector<std::uint8_t> buf;
    auto fail = [&](const std::string& why) {
        res.status = SaveResult::Status::Failed;
        res.reason = why.empty() ? "the output could not be written" : why;
        res.bytesWritten = sink.total - before;
        return res;
    };
    for (const Extent& x : ext) {
        if (remaining == 0 || sink.full()) break;
        const std::uint64_t off = std::uint64_t(x.startBlock) * blockSize;
        // The last extent is trimmed to the remaining logical size. With logicalSize 10000 and one
        // 3-block extent at 4096 bytes per block, len is 10000.
        const std::uint64_t len =
            std::min<std::uint64_t>(std::uint64_t(x.blockCount) * blockSize, remaining);
        remaining -= len;
        // The part of the extent inside the volume, then the rest as unreadable.
        const std::uint64_t inside = off >= have ? 0 : std::min(len, have - off);
        if (inside > 0 && !streamVolumeRange(view_, volumeOffset + off, inside, sink, buf)) {
            // A full sink ends the copy without marking it as failed.
            if (sink.full()) break;
            return fail(sink.error);
        }
        if (inside < len &&
            !sink.unreadable(len - inside, "an extent lies beyond the end of the volume"))
            return fail(sink.error);
    }
    // Bytes the extents do not cover are reported as unreadable.
    if (remaining > 0 && !sink.full() &&
        !sink.unreadable(
            remaining, "the file's extents end before its size (extents-overflow records missing)"))
        return fail(sink.error);
    res.bytesWritten = sink.total - before;
    // The result is Damaged whenever the sink counts any unreadable bytes.
    if (sink.unreadableBytes > 0) {
        res.status = SaveResult::Status::Damaged;
        res.reason = sink.firstProblem;
    }
    return res;
}

// ---------------------------------------------------------------- free space

bool HFSP::freeRanges(std::vector<ByteRange>& out) const {
    // Returns runs of clear bits in the allocation bitmap, one bit per allocation block, as byte
    // ranges in the view.
    out.clear();
    if (!blockSize || !header.totalBlocks) return false;
    const std::vector<Extent> ext = forkExtents(kAllocationFileId, 0, header.allocationFile.extents,
                                                header.allocationFile.totalBlocks);
    const std::uint64_t blocks = header.totalBlocks;
    std::uint64_t bytes = (blocks + 7) / 8, forkBytes = 0;
    for (const Extent& e : ext) forkBytes += std::uint64_t(e.blockCount) * blockSize;
    // The bitmap fork must have room for a bit for every block.
    if (forkBytes < bytes) return false;
    RawBuffer bitmap;
    // readFork's result is not checked; any part it zero-fills reads as free.
    readFork(ext, bytes, bitmap);
    std::uint64_t runStart = 0;
    bool inRun = false;
    // Emits the open run as volume bytes, with volumeOffset added, and ends it.
    auto close = [&](std::uint64_t end) {
        if (inRun)
            out.push_back({volumeOffset + runStart * blockSize, (end - runStart) * blockSize});
        inRun = false;
    };
    for (std::uint64_t b = 0; b < blocks;) {
        const std::uint8_t byte = bitmap[std::size_t(b / 8)];
        // At a byte boundary, when all eight blocks are inside the volume, an all-set or all-clear
        // byte is handled in one step.
        if ((b & 7) == 0 && b + 8 <= blocks && (byte == 0xFF || byte == 0x00)) {
            if (byte == 0xFF)
                close(b);
            else if (!inRun)
                runStart = b, inRun = true;
            b += 8;
            continue;
        }
        // Bits run from the most significant bit down: block 0 is bit 7 of byte 0.
        const bool used = (byte >> (7 - (b & 7))) & 1;
        if (used)
            close(b);
        else if (!inRun)
            runStart = b, inRun = true;
        ++b;
    }
    close(blocks);
    return true;
}

}  // namespace mudlark

namespace mudlark {

// The data fork's extents, as readFile reads them (the resource fork is not saved).
bool HFSP::dataRanges(NodeId node, std::vector<ByteRange>& out) {
    out.clear();
    if (node < 0 || std::size_t(node) >= entries.size() || entries[std::size_t(node)].isFolder())
        return false;
    const CatalogEntry& e = entries[std::size_t(node)];
    // The entry must own its eight extent slots.
    if (e.extentIndex + 8 > extentStore.size()) return false;
    hfsplus::ExtentRecord first;
    std::copy_n(extentStore.begin() + std::ptrdiff_t(e.extentIndex), 8, first.begin());
    std::uint64_t remaining = e.logicalSize;
    // Same extent list and trimming as readFile, with volumeOffset added so ranges are positions
    // in the view.
    for (const hfsplus::Extent& x : forkExtents(e.catalogId, 0, first, e.totalBlocks)) {
        if (remaining == 0) break;
        const std::uint64_t len =
            std::min<std::uint64_t>(std::uint64_t(x.blockCount) * blockSize, remaining);
        remaining -= len;
        if (len) out.push_back({volumeOffset + std::uint64_t(x.startBlock) * blockSize, len});
    }
    return true;
}

}  // namespace mudlark
