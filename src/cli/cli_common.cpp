#include "cli/cli_common.h"

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <iostream>

#include "cli/command.h"
#include "disk/open_source.h"
#include "disk/output_guard.h"
#include "fs/registry.h"
#include "results/scan_driver.h"

namespace mudlark::cli {

void addVolumeOptions(CLI::App* cmd, VolumeArgs& a) {
    cmd->add_option("SOURCE", a.source,
                    "Device or disk image (raw, split raw, E01, VHD, VHDX, VMDK, QCOW, QCOW2)")
        ->required();
    cmd->add_option("--mapfile", a.mapfile,
                    "GNU ddrescue map file of the image: bytes not rescued are read errors");
    cmd->add_option("--partition", a.partition, "Volume: N-th row of the partition table scan");
    cmd->add_option("--start-sector", a.startSector, "Volume: custom volume starting at sector S");
    cmd->add_option("--size-mib", a.sizeMib, "Custom volume size in MiB");
    cmd->add_option("--fs", a.fs, "Force the file system: ntfs|fat16|fat32|exfat|ext|hfs+");
}

void addScanOptions(CLI::App* cmd, VolumeArgs& a) {
    cmd->add_option("--mode", a.mode, "Scan mode: standard|advanced|deep")
        ->check(CLI::IsMember({"standard", "advanced", "deep"}));
    cmd->add_flag("--formatted", a.formatted, "The drive was formatted: do not trust the FAT");
    cmd->add_option("--fat-sector", a.fatSector,
                    "Advanced FAT16/FAT32/exFAT scan: sector of the FAT to use");
    cmd->add_option("--heap-sector", a.heapSector,
                    "Advanced exFAT scan: sector where the cluster heap (cluster 2) begins");
    cmd->add_option("--mft-sector", a.mftSector,
                    "Advanced NTFS scan: sector of the MFT copy to use (see `candidates`)");
    cmd->add_option("--sectors-per-cluster", a.sectorsPerCluster,
                    "Advanced FAT16/FAT32/exFAT scan: sectors per cluster to use");
}

ScanMode parseMode(const std::string& m) {
    if (m == "advanced") return ScanMode::Advanced;
    if (m == "deep") return ScanMode::Deep;
    return ScanMode::Standard;
}

const char* modeName(ScanMode m) {
    switch (m) {
        case ScanMode::Advanced:
            return "advanced";
        case ScanMode::Deep:
            return "deep";
        case ScanMode::Standard:
            break;
    }
    return "standard";
}

namespace {
std::unique_ptr<readWriteInterface>& sourceSlot() {
    static std::unique_ptr<readWriteInterface> source;
    return source;
}
}  // namespace

readWriteInterface* currentSource() {
    return sourceSlot().get();
}

readWriteInterface* openSourceOrFail(const std::string& path, const std::string& mapfile) {
    sourceSlot().reset();
    OpenedSource opened = openSource(path, mapfile);
    if (!opened.reader) {
        // A raw file or device says only the system's reason; a container says what is wrong.
        fail("cannot open " + opened.error +
             (opened.info.container.empty() && mapfile.empty() ? " (invalid handle ...)" : ""));
        return nullptr;
    }
    sourceSlot() = std::move(opened.reader);
    return sourceSlot().get();
}

ScanOptions scanOptions(const VolumeArgs& args) {
    ScanOptions o;
    o.mode = parseMode(args.mode);
    o.formatted = args.formatted;
    o.fatSector = args.fatSector.value_or(-1);
    o.mftSector = args.mftSector.value_or(-1);
    o.heapSector = args.heapSector.value_or(-1);
    o.sectorsPerCluster = args.sectorsPerCluster.value_or(0);
    return o;
}

namespace {
std::atomic<bool>* scanInterrupt = nullptr;
extern "C" void onScanInterrupt(int) {
    if (scanInterrupt) scanInterrupt->store(true);
}

// Values the advanced options cannot take, whatever the volume: an error text, "" when fine.
std::string advancedOptionError(const VolumeArgs& a) {
    const ScanMode mode = parseMode(a.mode);
    const bool advanced = mode == ScanMode::Advanced;
    const struct {
        const char* name;
        bool given;
        std::int64_t value;
        bool deepToo;  // NTFS deep mode takes a cluster size when the volume gives none
    } options[] = {
        {"--fat-sector", a.fatSector.has_value(), a.fatSector.value_or(0), false},
        {"--heap-sector", a.heapSector.has_value(), a.heapSector.value_or(0), false},
        {"--mft-sector", a.mftSector.has_value(), a.mftSector.value_or(0), false},
        {"--sectors-per-cluster", a.sectorsPerCluster.has_value(), a.sectorsPerCluster.value_or(0),
         true},
    };
    for (const auto& o : options) {
        if (!o.given) continue;
        if (!advanced && !(o.deepToo && mode == ScanMode::Deep))
            return std::string(o.name) + (o.deepToo ? " is taken by --mode advanced or deep only"
                                                    : " is taken by --mode advanced only");
        if (o.value < 0)
            return std::string(o.name) + " " + std::to_string(o.value) +
                   " is not a sector number or count";
    }
    return {};
}

// After a failed advanced scan: the positions the user left to the reader, which the volume
// could not give.
std::string notGivenHint(const VolumeArgs& a) {
    if (parseMode(a.mode) != ScanMode::Advanced) return {};
    std::string names;
    auto add = [&names](bool given, const char* name) {
        if (given) return;
        names += names.empty() ? "" : ", ";
        names += name;
    };
    add(a.fatSector.has_value(), "--fat-sector");
    add(a.heapSector.has_value(), "--heap-sector");
    add(a.sectorsPerCluster.has_value(), "--sectors-per-cluster");
    return names.empty() ? std::string() : " (not given: " + names + ")";
}

}  // namespace

std::unique_ptr<FsReader> scanVolume(const VolumeArgs& args, VolumeEntry& volume) {
    if (const std::string bad = advancedOptionError(args); !bad.empty()) {
        fail(bad);
        return nullptr;
    }
    if (!openVolume(args, volume)) return nullptr;
    // A mode the file system does not take is refused before anything is read.
    if (const FsDescriptor* d = findFileSystem(volume.fileSystem)) {
        const ScanMode mode = parseMode(args.mode);
        if (!d->offers(mode)) {
            std::string offered;
            for (ScanMode m : d->modes) {
                if (!offered.empty()) offered += ", ";
                offered += modeName(m);
            }
            fail("--mode " + std::string(modeName(mode)) + " is not offered for " +
                 (d->name == "FAT64" ? std::string("exFAT") : d->name) + " volumes (modes: " +
                 offered + ")");
            return nullptr;
        }
    }
    auto fsReader = makeReader(volume.fileSystem);
    if (!fsReader) {
        fail("not a valid drive. (no reader for file system \"" + volume.fileSystem + "\")");
        return nullptr;
    }
    fsReader->attach(VolumeView(currentSource(), std::uint64_t(volume.startSector) * 512), volume);
    TerminalProgress progress;
    ScanControl control;
    // Ctrl-C stops the scan like the scan page's Stop: what was found so far is listed.
    scanInterrupt = &control.stopRequested;
    std::signal(SIGINT, onScanInterrupt);
    std::signal(SIGTERM, onScanInterrupt);
    const ScanOutcome outcome = runScan(*fsReader, scanOptions(args), progress, control);
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    scanInterrupt = nullptr;
    const bool ok = outcome.ok;
    progress.finish();
    if (ok && outcome.stopped) {
        std::fprintf(stderr, "mudlark-cli: interrupted: the scan stopped; what it found follows\n");
        setExitCode(2);
    }
    if (!ok) {
        fail((fsReader->failureText().empty() ? std::string("the volume could not be read")
                                              : fsReader->failureText()) +
             notGivenHint(args));
        return nullptr;
    }
    // An empty result is said, not left silent.
    if (const std::string none = nothingFoundText(*fsReader, "--mode advanced"); !none.empty())
        std::fprintf(stderr, "mudlark-cli: %s\n", none.c_str());
    return fsReader;
}

TerminalProgress::TerminalProgress() : tty_(::isatty(2) == 1) {}
TerminalProgress::~TerminalProgress() {
    finish();
}

void TerminalProgress::setRange(std::int64_t low, std::int64_t high) {
    low_ = low;
    high_ = high;
    lastPermille_ = -1;
    draw();
}

void TerminalProgress::setPosition(std::int64_t pos) {
    pos_ = pos;
    draw();
}

void TerminalProgress::readError(std::uint64_t offset, std::uint64_t length,
                                 const std::string& reason) {
    constexpr std::uint64_t kShown = 10;
    if (++readErrors_ > kShown) return;
    finish();
    std::fprintf(stderr, "mudlark-cli: read error at byte %llu (%llu bytes): %s\n",
                 static_cast<unsigned long long>(offset), static_cast<unsigned long long>(length),
                 reason.c_str());
    if (readErrors_ == kShown) std::fprintf(stderr, "mudlark-cli: further read errors not shown\n");
}

void TerminalProgress::draw() {
    if (!tty_ || high_ <= low_) return;
    std::int64_t span = high_ - low_;
    std::int64_t p = std::clamp<std::int64_t>(pos_ - low_, 0, span);
    int permille = int(double(p) * 1000.0 / double(span));
    if (permille == lastPermille_) return;
    lastPermille_ = permille;
    const int width = 40;
    int filled = permille * width / 1000;
    std::string bar(std::size_t(filled), '#');
    bar.append(std::size_t(width - filled), '-');
    std::fprintf(stderr, "\r[%s] %5.1f%%", bar.c_str(), permille / 10.0);
    std::fflush(stderr);
    drawn_ = true;
}

void TerminalProgress::finish() {
    if (drawn_) {
        std::fprintf(stderr, "\r%60s\r", "");
        std::fflush(stderr);
        drawn_ = false;
    }
}

void printJson(const nlohmann::json& j) {
    // Names from damaged volumes may hold invalid UTF-8: replaced, never an exception.
    std::cout << j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
}

bool checkOutputFolder(const std::string& source, const std::string& out, bool allowSameDevice) {
    const OutputPlacement placed = checkOutputPlacement(source, out);
    if (placed.onSource && !allowSameDevice) {
        fail("the output folder " + out + " lies on the source being recovered (" + placed.reason +
             "): every file written there can overwrite lost data. Choose a folder on "
             "another disk, or pass --allow-same-device.");
        return false;
    }
    if (placed.onSource)
        std::cerr << "mudlark-cli: warning: writing onto the source being recovered ("
                  << placed.reason << ")\n";
    const std::string mount = writableMountOf(source);
    if (!mount.empty())
        std::cerr << "mudlark-cli: warning: " << source << " is mounted read-write at " << mount
                  << ": files written to it meanwhile can overwrite what is being recovered\n";
    return true;
}

int fail(const std::string& text, int code) {
    std::cerr << "mudlark-cli: " << text << '\n';
    setExitCode(code);
    return code;
}

}  // namespace mudlark::cli
