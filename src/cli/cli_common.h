// What mudlark-cli's commands share: opening SOURCE and picking the volume, the terminal
// progress bar, JSON lines.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "base/scan_control.h"
#include "disk/read_write_interface.h"
#include "disk/volume_entry.h"
#include "fs/common/fs_reader.h"

namespace mudlark::cli {

// The VOLUME part of a command line: --partition N, or --start-sector S [--size-mib M]
// [--fs TYPE]; plus the scan options shared by ls, recover and search.
struct VolumeArgs {
    std::string source;
    std::string mapfile;  // --mapfile: GNU ddrescue map of what was rescued
    std::optional<int> partition;
    std::optional<std::int64_t> startSector;
    std::optional<std::int64_t> sizeMib;
    std::string fs;  // ntfs|fat16|fat32|exfat|ext|hfs+ (empty: detect)
    std::string mode = "standard";
    bool formatted = false;
    // Advanced FAT scan: FAT position and cluster size chosen by hand.
    std::optional<std::int64_t> fatSector;
    // Advanced NTFS scan: sector of the MFT copy to read (a candidate's sector).
    std::optional<std::int64_t> mftSector;
    std::optional<int> sectorsPerCluster;
    // Advanced exFAT scan: the cluster heap's sector.
    std::optional<std::int64_t> heapSector;
};

// Adds SOURCE, --mapfile and the VOLUME options.
void addVolumeOptions(CLI::App* cmd, VolumeArgs& args);
// Adds --mode, --formatted, --fat-sector, --heap-sector, --mft-sector, --sectors-per-cluster.
void addScanOptions(CLI::App* cmd, VolumeArgs& args);

// The source the current command opened (owned here; readers keep views onto it).
readWriteInterface* currentSource();
// Opens `path` read-only as the command's source: any container openSource knows, over the
// ddrescue map `mapfile` when not empty. On failure prints "cannot open PATH: why".
readWriteInterface* openSourceOrFail(const std::string& path, const std::string& mapfile = {});

// Opens args.source as the command's source and resolves the volume:
//   --partition N: the N-th row of the table scan;
//   --start-sector S: a custom volume (file system from --fs or from its boot sector);
//   neither: the whole source when sector 0 is a volume's boot sector, else the table
//   scan's only volume, else an error listing the choices.
// On failure prints the reason on stderr and returns false.
bool openVolume(const VolumeArgs& args, VolumeEntry& out);

ScanMode parseMode(const std::string& mode);
// "standard", "advanced", "deep".
const char* modeName(ScanMode mode);
// The scan options of a command line.
ScanOptions scanOptions(const VolumeArgs& args);

// Opens the volume, makes its reader and runs the scan with a progress bar. Prints the
// reason and returns null on failure.
std::unique_ptr<FsReader> scanVolume(const VolumeArgs& args, VolumeEntry& volume);

// Progress bar on stderr, drawn only when stderr is a terminal; status texts are not shown.
class TerminalProgress : public ScanObserver {
  public:
    TerminalProgress();
    ~TerminalProgress() override;
    void setRange(std::int64_t low, std::int64_t high) override;
    void setPosition(std::int64_t pos) override;
    // Read errors go to stderr: the first few with their place, then only their number.
    void readError(std::uint64_t offset, std::uint64_t length, const std::string& reason) override;
    void finish();

  private:
    void draw();
    bool tty_;
    std::int64_t low_ = 0, high_ = 0, pos_ = 0;
    int lastPermille_ = -1;
    bool drawn_ = false;
    std::uint64_t readErrors_ = 0;
};

// Before anything is written: refuses an output folder that lies on the source (every file
// written there can overwrite deleted data not yet saved) unless `allowSameDevice`, and warns
// when the source is mounted read-write. Returns false after printing why.
bool checkOutputFolder(const std::string& source, const std::string& out, bool allowSameDevice);

// Prints one JSON object on its own line.
void printJson(const nlohmann::json& j);
// Error text on stderr, exit code non-zero.
int fail(const std::string& text, int code = 1);

}  // namespace mudlark::cli
