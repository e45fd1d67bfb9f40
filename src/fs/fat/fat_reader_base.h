// What the FAT16 and FAT32 readers share: the records, the directory walk, the tree surface,
// the list texts, the advanced sweep for directory slots and the extraction of file data.
// Fat16Class and Fat32Class supply only what differs between the two layouts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/chunked_vector.h"
#include "fs/common/fs_reader.h"
#include "fs/fat/cluster_use.h"
#include "fs/fat/fat_boot.h"
#include "fs/fat/fat_entry.h"
#include "fs/fat/fat_table.h"

namespace mudlark {

class FatReaderBase : public FsReader {
  public:
    static constexpr std::uint32_t kOrphanIndex = 1;  // "ORPHAN ENTRY" in the advanced scan

    bool scan(const ScanOptions& options, ScanObserver& observer, ScanControl& control) override;

    NodeId rootNode() const override { return 0; }
    void children(NodeId node, std::vector<NodeId>& out) const override;
    NodeInfo info(NodeId node) const override;
    bool hasChildren(NodeId node) const override {
        return node >= 0 && std::size_t(node) < entries.size() &&
               entries[std::size_t(node)].firstChild > node;
    }
    EntryTexts formatEntryTimes(NodeId node) const override;
    std::string attributeText(NodeId node) const override;
    FileTimes fileTimes(NodeId node) const override;
    SaveResult readFile(NodeId node, ByteSink& sink) override;
    Condition condition(NodeId node, std::string* why = nullptr) override;
    bool dataRanges(NodeId node, std::vector<ByteRange>& out) override;
    void renameNode(NodeId node, const std::string& name) override;
    // The clusters whose FAT entry is 0, within what the volume and the source hold.
    bool freeRanges(std::vector<ByteRange>& out) const override;

    const ChunkedVector<FatEntry>& records() const { return entries; }
    std::string entryName(std::size_t index) const;
    // Where cluster 2 starts and how big a cluster is, as the last scan used them.
    std::uint64_t dataStart() const { return dataStart_; }
    std::uint64_t bytesPerCluster() const { return clusterBytes_; }
    std::uint64_t volumeBytes() const { return volumeBytes_; }

  protected:
    // ---- what each layout decides ----
    virtual bool acceptsKind(FatKind kind) const = 0;
    virtual std::string notInFormatText() const = 0;   // "Selected Drive is not in Fat32 Format"
    virtual std::string findingText() const = 0;       // "Finding Fat32 File And Directory ..."
    virtual std::string advancedTreeText() const = 0;  // the advanced scan's last status
    // A slot beginning with 0x00 ends the rest of its cluster (FAT32) or is passed over.
    virtual bool zeroSlotEndsCluster() const = 0;
    // The advanced sweep's test of one 32-byte slot; `clusterCount` is the sweep's N.
    virtual bool sweepSlotMatches(const std::uint8_t* slot, std::uint64_t clusterCount) const = 0;
    // A status text shown while the sweep runs (empty: none).
    virtual std::string sweepStatus(std::uint64_t position, std::uint64_t foundCount) const = 0;
    virtual unsigned defaultEntryBits() const = 0;  // FAT entry width without a boot sector

    ChunkedVector<FatEntry> entries;
    NameStore names_;  // FatEntry::nameOffset/nameLength point here

  private:
    struct DirJob {
        std::uint32_t folder;
        std::uint32_t cluster;
        bool deleted;
    };

    bool standardScan(ScanObserver& observer, ScanControl& control);
    bool advancedScan(ScanObserver& observer, ScanControl& control);
    bool readBootSector();
    void startEntries(bool withOrphan);
    // Stores `name` as the name of `e` (left as it was when it cannot be stored).
    void setName(FatEntry& e, std::string_view name);
    void walkDirectories(ScanControl& control);
    void readRootArea();
    void readClusterDirectory(const DirJob& job);
    void parseDirectory(std::size_t length, std::uint32_t parent, bool isRoot);
    std::uint64_t slotPosition(std::size_t bufferOffset) const;
    static FatEntry decodeSlot(const std::uint8_t* slot);
    void appendEntry(FatEntry& e, const std::string& name, std::uint32_t parent);
    void linkEntries(ScanObserver& observer);
    bool markDirectoryCluster(std::uint32_t cluster);
    std::uint64_t clusterPosition(std::uint32_t cluster) const {
        return dataStart_ + std::uint64_t(cluster - 2) * clusterBytes_;
    }

    // Advanced scan.
    void sweepForEntries(ScanObserver& observer, ScanControl& control);
    void buildFromFoundSlots(ScanControl& control);
    bool isProcessedSlot(std::uint64_t position);  // marks it processed; true if it already was
    void addOrphanSlot(std::uint64_t position, bool folders);

    // Data of an entry: runs of consecutive clusters, why they cover less than the file
    // (`reason`: the save reports the file damaged), and what the bytes are worth.
    struct Run {
        std::uint32_t first;
        std::uint32_t count;
    };
    struct Plan {
        std::vector<Run> runs;
        std::string reason;
        Condition verdict = Condition::Intact;
        std::string why;
    };
    bool planData(std::size_t index, Plan& plan);
    const ClusterUse& clusterUse();
    bool lostToLaterFile(std::size_t index);

    // Loads its blocks on first use, so lookups from const members change only the cache.
    mutable FatTable fat_;
    ClusterUse clusterUse_;  // built on first use after a scan
    bool claimsSettled_ = false;
    std::vector<std::uint8_t> lost_;  // per record: lost clusters to a later deleted record
    Plan plan_;                       // reused by every planData
    bool fatKnown_ = false;           // the last scan had a FAT to read chains from
    std::optional<FatGeometry> boot_;
    std::uint64_t volumeBytes_ = 0;
    std::uint64_t clusterBytes_ = 0;
    std::uint64_t dataStart_ = 0;
    std::uint64_t rootStart_ = 0, rootSize_ = 0;  // fixed root area (FAT12/16)
    std::uint32_t rootCluster_ = 2;               // FAT32 root chain
    std::uint32_t clusterLimit_ = 0;              // one past the highest cluster number
    bool formatted_ = false;                      // the scan's isDriveFormatted
    bool advanced_ = false;

    std::vector<DirJob> live_, deleted_;  // folders still to read
    std::vector<std::uint64_t> dirRead_;  // directory clusters already read (bitmap)
    std::vector<std::uint32_t> chain_;
    std::vector<std::uint32_t> dirClusters_;  // clusters of the directory in dirBuf_
    std::vector<std::uint8_t> dirBuf_;
    std::vector<std::uint8_t> ioBuffer_;  // file data on its way to a sink
    std::u16string lfn_;

    // Advanced scan state.
    std::int64_t advFatSector_ = -1;
    int advSectorsPerCluster_ = 0;
    std::vector<std::uint64_t> foundSlots;
    std::vector<bool> processed_;  // per found slot
    std::uint64_t labelPosition_ = 0;
    std::uint64_t dotVoteStart_ = 0;
    bool labelFound_ = false;
};

}  // namespace mudlark
