// The NTFS reader: boot sector, MFT location (from the boot sector, or by sweeping a volume
// whose boot sector is gone), one pass over the MFT that decodes every record once, the folder
// tree with its ORPHAN_ENTRY folder, and the data of a file for saving.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/chunked_vector.h"
#include "fs/common/fs_reader.h"
#include "fs/ntfs/ntfs_layout.h"

namespace mudlark {

// One decoded MFT record. Only slots that hold a "FILE" record have one: the reader's node
// index maps node numbers (record numbers, then ORPHAN_ENTRY and perhaps a stand-in root) to
// entries, so an empty slot costs four bytes. Links hold node numbers.
struct MftEntry {
    static constexpr std::uint32_t kNone = 0xFFFFFFFFu;  // no node

    std::uint64_t dataSize = 0;                             // size of the unnamed data stream
    std::uint64_t created = 0, modified = 0, accessed = 0;  // FILETIMEs of the standard information
    // The parent's record number as the file name gives it, then its node once the tree is
    // built (kNone: none, or a number past what a node can hold).
    std::uint32_t parentIndex = kNone;
    std::uint32_t firstChild = kNone;
    std::uint32_t nextSibling = kNone;  // kNone: end of the chain
    std::uint32_t nameOffset = 0;       // UTF-8 name in the reader's name store
    std::uint32_t fileAttributes = 0;
    std::uint16_t nameLength = 0;
    std::uint16_t sequence = 0;
    std::uint16_t parentSequence = 0;
    std::uint8_t state = 0;

    static constexpr std::uint8_t kFile = 1;           // the slot holds a "FILE" record
    static constexpr std::uint8_t kNamed = 2;          // a file-name attribute was taken
    static constexpr std::uint8_t kOrphan = 4;         // hung under ORPHAN_ENTRY
    static constexpr std::uint8_t kAttributeList = 8;  // has an attribute list
    static constexpr std::uint8_t kHasData = 16;       // unnamed data stream seen
    static constexpr std::uint8_t kDosName = 32;       // the name taken is a DOS 8.3 name
    static constexpr std::uint8_t kInUse = 64;         // the record is in use (clear: deleted)
    static constexpr std::uint8_t kFolder = 128;       // a folder
    bool has(std::uint8_t bit) const { return (state & bit) != 0; }
    bool folder() const { return has(kFolder); }
};
static_assert(sizeof(MftEntry) <= 64, "an MFT entry stays within 64 bytes");

// The byte extents of one data stream on the volume.
struct RunMap {
    std::vector<ntfsfmt::DataRun> runs;
    std::vector<std::uint64_t> startVcn;  // first VCN of each run
    std::uint64_t clusters = 0;           // VCNs covered
    void add(const ntfsfmt::DataRun& r);
    void clear() { *this = RunMap{}; }
};

// What a file's unnamed data stream is made of.
struct DataStream {
    bool present = false;
    bool resident = false;
    std::vector<std::uint8_t> residentData;
    RunMap map;
    std::uint64_t dataSize = 0, initializedSize = 0;
    std::uint16_t flags = 0;
    std::uint8_t compressionUnit = 0;
    bool damaged = false;
    std::string reason;
};

class ntfs : public FsReader {
  public:
    ntfs();

    bool scan(const ScanOptions& options, ScanObserver& observer, ScanControl& control) override;

    NodeId rootNode() const override { return rootIndex; }
    void children(NodeId node, std::vector<NodeId>& out) const override;
    NodeInfo info(NodeId node) const override;
    EntryTexts formatEntryTimes(NodeId node) const override;
    std::string attributeText(NodeId node) const override;
    FileTimes fileTimes(NodeId node) const override;
    SaveResult readFile(NodeId node, ByteSink& sink) override;
    bool writeOnSave(NodeId node) const override;
    bool descendOnSave(NodeId node) const override;
    RecycleLayout recycleLayout() const override { return RecycleLayout::PerUserFolders; }
    void renameNode(NodeId node, const std::string& name) override;
    // The clusters $Bitmap (record 6) marks free, within the volume and the source.
    bool freeRanges(std::vector<ByteRange>& out) const override;
    Condition condition(NodeId node, std::string* why = nullptr) override;
    bool dataRanges(NodeId node, std::vector<ByteRange>& out) override;

    // ---- the scan steps, public for the tests ----
    bool readBootSector();
    // Finds the MFT's run list from the boot sector, or by the corrupt-boot sweep.
    bool locateMft(ScanObserver& observer, ScanControl& control);
    // Reads the whole MFT in large requests and decodes every record once.
    void loadMftRecords(ScanObserver& observer, ScanControl& control);
    // Links the decoded records into the tree: ORPHAN_ENTRY, the root, the orphans.
    void buildTree(ScanObserver& observer, ScanControl& control);
    // Deep mode: every sector of the volume is examined for MFT records; each one found is
    // decoded and kept under the record number its header holds, so buildTree links them by
    // parent reference like the records of a live MFT.
    void deepScan(ScanObserver& observer, ScanControl& control);
    // Advanced mode: the MFT is read from the copy of record 0 at byte `offset`, with
    // clusterSize already chosen. False (failureText set) when no MFT record is there.
    bool useFoundMft(std::uint64_t offset, ScanObserver& observer);
    // Decodes one fixed-up record; false when it is not a "FILE" record.
    bool parseRecord(std::span<const std::uint8_t> record, MftEntry& e);
    // Run list of the unnamed non-resident data stream of record `index` (including the pieces
    // in its extension records when the record has an attribute list).
    std::vector<ntfsfmt::DataRun> getDataRuns(std::int64_t index);

    std::string_view nameOf(std::int64_t index) const;
    // Nodes: record slots, then ORPHAN_ENTRY (and a stand-in root). A slot without a record has
    // no entry (null).
    std::size_t nodeCount() const { return nodeEntry.size(); }
    const MftEntry* entryAt(std::int64_t node) const {
        if (node < 0 || std::size_t(node) >= nodeEntry.size()) return nullptr;
        const std::uint32_t k = nodeEntry[std::size_t(node)];
        return k == MftEntry::kNone ? nullptr : &entries[k];
    }
    MftEntry* entryAt(std::int64_t node) {
        return const_cast<MftEntry*>(std::as_const(*this).entryAt(node));
    }
    // Entries kept (records and made-up folders), for measuring.
    std::size_t entryCount() const { return entries.size(); }
    // Byte position of the record of `node` in the volume (0: not known, or not on the volume).
    std::uint64_t recordOffsetOf(std::int64_t node) const;
    std::int64_t orphanNode() const { return orphanIndex; }

    // Geometry, known after readBootSector / locateMft.
    ntfsfmt::BootSector boot;
    std::uint64_t clusterSize = 0;
    std::uint64_t volumeBytes = 0;
    std::uint32_t recordSize = 1024;
    bool mftReady = false;
    RunMap mftMap;
    std::uint64_t mftBytes = 0;  // data size of $MFT

  private:
    // Reads record `index` (fixed up) into `buf`; false when it cannot be read.
    bool readRecord(std::int64_t index, std::vector<std::uint8_t>& buf) const;
    bool readRecordAt(std::uint64_t offset, std::vector<std::uint8_t>& buf) const;
    // Reads [offset, offset + len) of a stream through its run map; sparse clusters, clusters
    // outside the volume and VCNs past the map read as zeros (the latter two clear `valid`).
    bool readMapped(const RunMap& map, std::uint64_t offset, std::uint8_t* dst, std::size_t len,
                    bool& valid) const;
    // The unnamed data stream of record `index`, attribute list included.
    bool loadDataStream(std::int64_t index, DataStream& out) const;
    using RecordFetch = std::function<bool(std::uint64_t, std::vector<std::uint8_t>&)>;
    // Collects the unnamed data stream of the base record `baseNumber` (its fixed-up bytes in
    // `record`), following its attribute list into the extension records that `fetch` reads.
    // Runs are added to out.map in VCN order as they are decoded, so a fetch may read through
    // the map being built (the MFT describing itself).
    void collectDataStream(std::span<const std::uint8_t> record, std::uint64_t baseNumber,
                           const RecordFetch& fetch, DataStream& out) const;
    // Writes a stream's bytes (cut at its data size) to a sink.
    bool writeStream(const DataStream& ds, ByteSink& sink, SaveResult& result);
    // Run map of an MFT whose record 0 is `record` (extension records read through the map
    // built so far).
    bool mftMapFromRecord(std::span<const std::uint8_t> record, RunMap& map, std::uint64_t& size);
    bool sweepForMft(ScanObserver& observer, ScanControl& control);
    std::uint64_t volumeClusters() const { return clusterSize ? volumeBytes / clusterSize : 0; }
    void setName(MftEntry& e, std::string_view utf8);
    std::string_view nameOfEntry(const MftEntry& e) const;
    std::int64_t appendFolder(std::string_view name);
    void relinkOrphans();

    // The node of record `recno` (-1: none), and the record number of a node.
    std::int64_t slotOfRecord(std::uint64_t recno) const;
    std::uint64_t recordNumberOf(std::int64_t index) const;
    // After a deep sweep: keeps one copy of each record number, in record order, and turns
    // the parent and base references into node indices.
    void keyDeepRecords(const std::vector<std::uint64_t>& recnos,
                        const std::vector<std::uint64_t>& offsets, ScanObserver& observer);
    // Cluster size of a volume whose boot sector is gone, from the data runs of a found copy
    // of $MFT checked against where the found records lie; 0 when it cannot be told.
    std::uint64_t inferClusterSize(const std::vector<std::uint64_t>& recnos,
                                   const std::vector<std::uint64_t>& offsets);

    ChunkedVector<MftEntry> entries;       // the records, in node order
    std::vector<std::uint32_t> nodeEntry;  // node -> index in `entries` (kNone: empty slot)
    std::size_t slotCount = 0;             // nodes that are record slots
    // Deep mode: the record number and the byte position of each node up to slotCount,
    // ascending by record number (empty otherwise, where a node's index is its record number
    // and its position follows from the MFT's run map).
    std::vector<std::uint64_t> deepRecnos;
    std::vector<std::uint64_t> deepOffsets;
    NameStore nameStore;
    std::string nameScratch;  // a name being decoded
    std::int64_t rootIndex = kNoNode;
    std::int64_t orphanIndex = kNoNode;
    int scanMode = 0;
    // Extension records holding the first piece of a base record's unnamed data:
    // (base record, data size), resolved after the MFT pass.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> extensionSizes;
    // File names found in extension records, given to their base records after the pass.
    struct ExtensionName {
        std::uint64_t base;
        std::uint16_t baseSequence;
        ntfsfmt::FileName fn;
        std::u16string name;
    };
    std::vector<ExtensionName> extensionNames;
    void takeFileName(MftEntry& e, const ntfsfmt::FileName& fn, bool& parentTaken);
    std::vector<std::uint8_t> ioBuffer, unitBuffer;  // reused by the data writer
};

}  // namespace mudlark
