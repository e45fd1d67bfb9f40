// The exFAT reader: a flat list of entry sets (live and deleted) headed by the root
// placeholder "DUMMY ENTRY", linked by parent, first-child and next-sibling indices. The
// standard scan follows the boot sector, the root directory's chain and every folder; the
// advanced scan sweeps the whole volume for entry sets and rebuilds the tree from a cluster
// heap, a FAT and a cluster size chosen by the user.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fs/common/fs_reader.h"
#include "fs/fat/cluster_use.h"
#include "fs/fat/exfat_entry.h"
#include "fs/fat/exfat_layout.h"

namespace mudlark {

class Fat64Class : public FsReader {
  public:
    static constexpr std::uint32_t kOrphanIndex = 1;  // "ORPHAN ENTRY" in the advanced scan

    bool scan(const ScanOptions& options, ScanObserver& observer, ScanControl& control) override;

    NodeId rootNode() const override { return 0; }
    void children(NodeId node, std::vector<NodeId>& out) const override;
    NodeInfo info(NodeId node) const override;
    bool hasChildren(NodeId node) const override {
        return valid(node) && entries[std::size_t(node)].firstChild >= 0;
    }
    EntryTexts formatEntryTimes(NodeId node) const override;
    std::string formatEntrySize(NodeId node) const override;
    std::string attributeText(NodeId node) const override;
    FileTimes fileTimes(NodeId node) const override;
    SaveResult readFile(NodeId node, ByteSink& sink) override;
    Condition condition(NodeId node, std::string* why = nullptr) override;
    bool dataRanges(NodeId node, std::vector<ByteRange>& out) override;
    bool freeRanges(std::vector<ByteRange>& out) const override;
    RecycleLayout recycleLayout() const override { return RecycleLayout::Direct; }
    void renameNode(NodeId node, const std::string& name) override;

    const std::vector<ExFatEntry>& records() const { return entries; }
    std::string entryName(std::size_t index) const;
    // The geometry the last scan used (cluster heap, FAT, cluster size).
    const ExFatGeometry& geometry() const { return geo_; }
    bool advancedMode() const { return advanced_; }

  private:
    struct DirJob {
        std::uint32_t folder;  // record index (0: the root)
        std::uint32_t cluster;
        std::uint64_t length;  // DataLength; 0 for the root (its chain decides)
        bool noFatChain;
        bool deleted;
    };
    struct Run {
        std::uint64_t offset;  // byte position in the volume
        std::uint64_t length;
    };

    bool valid(NodeId n) const { return n >= 0 && std::size_t(n) < entries.size(); }
    bool readVolume(std::uint64_t offset, void* dst, std::size_t n) const;
    bool loadBootSector(ExFatBoot& boot);
    void resetState();
    void startEntries(bool withOrphan);
    std::uint32_t addName(const std::string& name);
    void setName(ExFatEntry& e, const std::u16string& name);

    // ---- standard scan ----
    bool standardScan(ScanObserver& observer, ScanControl& control);
    void walkDirectories(ScanControl& control);
    bool directoryClusters(const DirJob& job, std::vector<std::uint32_t>& out);
    bool readClusters(const std::vector<std::uint32_t>& clusters);
    void parseDirectory(const DirJob& job);
    void linkEntries();

    // ---- FAT ----
    // The FAT entry of cluster c, read in 1 MiB blocks on first use; 0 outside the table.
    std::uint32_t fatEntry(std::uint32_t c);
    // The chain from `first`: at most `maxClusters` clusters, each in the heap and met once.
    // Returns the value that ended it (kExFatEndOfChain when it ended normally).
    std::uint32_t collectChain(std::uint32_t first, std::uint64_t maxClusters,
                               std::vector<std::uint32_t>& out);
    bool markDirectoryCluster(std::uint32_t c);

    // ---- advanced scan ----
    bool advancedScan(const ScanOptions& options, ScanObserver& observer, ScanControl& control);
    void sweepForEntrySets(ScanObserver& observer, ScanControl& control);
    void buildFromFoundEntrySets(ScanControl& control);
    void claimDirectory(std::uint32_t folder, std::uint32_t firstCluster, std::uint64_t length,
                        bool noFatChain, std::vector<std::uint32_t>& queue);
    void cutParentCycles();

    // ---- file data ----
    struct Plan {
        std::vector<Run> runs;
        std::string reason;  // why the runs cover less than the file
        Condition verdict = Condition::Intact;
        std::string why;
    };
    bool planData(std::size_t index, Plan& plan, bool checkClaims = true);
    void checkLost(std::size_t index, Plan& plan);
    const ClusterUse& clusterUse();
    void loadBitmap();

    std::vector<ExFatEntry> entries;
    std::string names_;  // name store: ExFatEntry::nameOffset/nameBytes point here
    ExFatGeometry geo_;
    std::uint64_t clusterLimit_ = 0;  // one past the highest cluster the source holds
    bool advanced_ = false;
    bool formatted_ = false;
    bool scanned_ = false;
    std::string rootName_ = "ROOT";

    std::vector<DirJob> live_, deleted_;
    std::vector<std::uint64_t> dirRead_;  // directory clusters already read (bitmap)
    std::vector<std::uint8_t> dirBuf_;
    std::vector<std::uint32_t> chain_;
    std::u16string name_;

    std::vector<std::uint32_t> fat_;       // FAT entries loaded so far
    std::vector<std::uint8_t> fatLoaded_;  // per 1 MiB block of the FAT

    // The allocation bitmap as the root directory names it.
    std::uint32_t bitmapCluster_ = 0;
    std::uint64_t bitmapBytes_ = 0;
    std::vector<std::uint8_t> bitmap_;  // one bit per cluster from cluster 2 (1: in use)
    ClusterUse clusterUse_;             // the bitmap by cluster number, built on first use
    Plan plan_;                         // reused by every planData
    bool claimsSettled_ = false;
    std::vector<std::uint8_t> lost_;  // per record: lost clusters to a later deleted record
    // Advanced scan: the root directory's first cluster as found (0: unknown).
    std::uint32_t foundRoot_ = 0;
    std::vector<std::uint8_t> claimed_;  // advanced scan: records given a parent
};

}  // namespace mudlark
