// The partition finder: the table scan (MBR with its extended chain, or GPT) and the sector
// sweep for lost volumes. Found volumes become VolumeEntry records appended to `entries`;
// status texts, progress and each volume the sweep finds go to `observer`.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/scan_control.h"
#include "disk/read_write_interface.h"
#include "disk/volume_entry.h"

namespace mudlark {

struct FsDescriptor;
struct FsProbeHit;

// Status texts of the finder.
inline constexpr const char* kStatusSweeping = "Scanning partition.....";
inline constexpr const char* kStatusSweepStopped = "Scanned Partitions";
inline constexpr const char* kStatusChainLoop = "extended partition chain loops back: walk ended.";
inline constexpr const char* kStatusChainUnreadable =
    "extended boot record unreadable: walk ended.";
inline constexpr const char* kStatusNoGptHeader = "no GPT header (\"EFI PART\") in sector 1.";
inline constexpr const char* kStatusNothingFound = "no partition table and no file system found";
inline constexpr const char* kStatusGptArrayOutside =
    "GPT partition entries lie beyond the end of the disk.";

class Partition {
  public:
    // Set by the partition page before a search. `observer` stands for the page's status
    // line and progress bar, `control` for its Stop (and Pause) button.
    ScanObserver* observer = nullptr;
    ScanControl* control = nullptr;
    bool skipFoundVolumes = false;                // sweep: jump over a volume once it is found
    std::int64_t customStartSector = 0;           // sweep: first sector (0 = from the start)
    std::int64_t customEndSector = 0;             // sweep: last sector region (0 = to the end)
    std::vector<VolumeEntry>* entries = nullptr;  // the page's entry array (may be null)
    bool gptFormat = false;                       // take the GPT road instead of the MBR road

    // The table scan. Returns 0 when it ran to its end, an errno value when a read it
    // depends on failed (entries appended until then stay).
    int readPartitionTables(readWriteInterface& reader);

    // The sweep from customStartSector to the end of the source (or the block holding
    // customEndSector), testing every 512-byte sector. Returns 1 when it ends normally (end,
    // custom end, stop), an errno value when a block cannot be read.
    int sweepSectors(readWriteInterface& reader);

    // The last status text set, and where a failed read was (-1 when none failed).
    const std::string& statusText() const { return status_; }
    std::int64_t failedAtByte() const { return failedAtByte_; }

    // Sweep block size: 1 MiB.
    static constexpr std::uint32_t kBlockBytes = 1u << 20;

  private:
    void setStatus(const std::string& text);
    bool stopping() const { return control && control->stopping(); }
    void append(VolumeEntry e);
    int readFailed(std::int64_t at);
    static bool hasCount(const char* text);
    std::string foundText(const char* text, const FsDescriptor& fs, bool counts);
    std::string kindOfType(readWriteInterface& reader, std::uint8_t type, std::uint64_t start,
                           bool logical);
    std::string kindOfTypeByte(readWriteInterface& reader, std::uint8_t type, std::uint64_t start,
                               bool logical);
    struct FoundVolume {
        const FsDescriptor* fs;
        std::uint64_t start;
    };
    bool placeBackup(readWriteInterface& reader, const FsDescriptor& fs, FsProbeHit& hit,
                     std::uint64_t hitSector, const std::vector<FoundVolume>& found);
    bool walkExtendedChain(readWriteInterface& reader, std::uint32_t extendedBase);
    int gptRoad(readWriteInterface& reader, const std::uint8_t* sector1);
    int mbrRoad(readWriteInterface& reader);
    int noTableRoad(readWriteInterface& reader);
    int apmRoad(readWriteInterface& reader, const std::uint8_t* head);

    std::string status_;
    std::int64_t failedAtByte_ = -1;
    int appended_ = 0;
    std::map<std::string, int> foundCounts_;  // volumes found so far, by file system
};

}  // namespace mudlark
