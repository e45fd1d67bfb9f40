// Resolving SOURCE [VOLUME] into a VolumeEntry for the volume commands: --partition N picks
// the N-th row of the table scan, --start-sector S a custom volume; without either the whole
// source when its sector 0 is a boot sector, else the table scan's only volume.
#include <array>
#include <cstring>
#include <sstream>

#include "cli/cli_common.h"
#include "fs/common/text.h"
#include "fs/registry.h"
#include "partition/partition.h"
#include "partition/volume_list.h"

namespace mudlark::cli {
namespace {

// The product name of a --fs value ("exfat" -> "FAT64"); empty when no file system has it.
std::string fsFromOption(const std::string& fs) {
    const FsDescriptor* d = findFileSystem(fs);
    return d ? d->name : std::string();
}

// The --fs names, "ntfs|fat16|..." as the help and the errors show them.
std::string fsOptionNames() {
    std::string names;
    for (const FsDescriptor& d : fileSystems()) {
        if (d.cliName.empty()) continue;
        if (!names.empty()) names += '|';
        names += d.cliName;
    }
    return names;
}

bool readSectorAt(readWriteInterface& r, std::int64_t sector, std::uint8_t* out) {
    if (sector < 0 || sector > INT64_MAX / 512 - 2) return false;
    return r.readDirect(std::uint64_t(sector) * 512, out, 512) == 512;
}

// The file system whose volume starts at `sector`, by what the registry's probes recognise
// in its first sectors; empty when none is known.
std::string detectFileSystem(readWriteInterface& r, std::int64_t sector) {
    std::array<std::uint8_t, 2048> head{};
    if (sector < 0 || sector > INT64_MAX / 512 - 4) return {};
    if (r.readDirect(std::uint64_t(sector) * 512, head.data(), head.size()) < 512) return {};
    const Identified id = identifyVolume(head, ClassifyRoad::Sweep);
    if (!id || id.hit.listName) return {};
    return id.fs->name;
}

bool isReadableKind(const std::string& fs) {
    return findFileSystem(fs) != nullptr;
}

// The table scan as `partitions` shows it; the GPT road when sector 1 holds a GPT header.
VolumeList tableScan(readWriteInterface& r, bool& gpt) {
    std::array<std::uint8_t, 512> s1{};
    gpt = readSectorAt(r, 1, s1.data()) && std::memcmp(s1.data(), "EFI PART", 8) == 0;
    Partition finder;
    std::vector<VolumeEntry> found;
    finder.gptFormat = gpt;
    finder.entries = &found;
    finder.readPartitionTables(r);
    VolumeList list;
    list.showTableResult(std::move(found));
    return list;
}

std::string listChoices(const VolumeList& list, bool gpt) {
    std::ostringstream o;
    for (std::size_t i = 0; i < list.rows().size(); ++i) {
        const auto& c = list.rows()[i].cells;
        o << "\n  --partition " << c[0] << "   " << c[1] << "   " << c[2] << "   start " << c[3];
    }
    if (gpt) o << "\n  (from the GPT; `partitions --gpt` shows the same rows)";
    return o.str();
}

// Fills `out` from row `row` of the table scan; the boot sector decides the file system
// where it can, the row's kind text otherwise.
bool takeRow(readWriteInterface& r, const VolumeList& list, std::size_t row,
             const std::string& fsOpt, VolumeEntry& out) {
    out = list.rowEntry(row);
    if (!fsOpt.empty()) {
        out.fileSystem = fsFromOption(fsOpt);
        return true;
    }
    const std::string detected = detectFileSystem(r, out.startSector);
    if (!detected.empty())
        out.fileSystem = detected;
    else if (!isReadableKind(out.fileSystem)) {
        fail("can not parse unknown volume: partition " + out.devicePath + " (\"" + out.fileSystem +
             "\") holds no file system Mudlark reads; use --fs to force one");
        return false;
    }
    return true;
}

}  // namespace

bool openVolume(const VolumeArgs& a, VolumeEntry& out) {
    readWriteInterface* source = openSourceOrFail(a.source, a.mapfile);
    if (!source) return false;
    if (!a.fs.empty() && fsFromOption(a.fs).empty()) {
        fail("unknown file system \"" + a.fs + "\" (use " + fsOptionNames() + ")");
        return false;
    }
    readWriteInterface& r = *source;
    const std::uint64_t totalSectors = r.sizeBytes() / 512;
    const std::uint64_t totalMib = r.sizeBytes() / 1048576;
    out = VolumeEntry{};
    if (a.startSector) {
        if (*a.startSector < 0 || std::uint64_t(*a.startSector) >= totalSectors) {
            fail("start sector outside the source");
            return false;
        }
        if (a.sizeMib && *a.sizeMib < 0) {
            fail("--size-mib must not be negative");
            return false;
        }
        out.startSector = *a.startSector;
        out.devicePath = "0";
        out.fileSystem = a.fs.empty() ? detectFileSystem(r, out.startSector) : fsFromOption(a.fs);
        const std::uint64_t mib = a.sizeMib
                                      ? std::uint64_t(*a.sizeMib)
                                      : (totalSectors - std::uint64_t(out.startSector)) / 2048;
        out.sizeText = std::to_string(mib) + "  MB";
        if (out.fileSystem.empty()) {
            fail("no known file system at sector " + std::to_string(out.startSector) +
                 " (use --fs)");
            return false;
        }
        return true;
    }
    if (a.partition) {
        bool gpt = false;
        const VolumeList list = tableScan(r, gpt);
        if (*a.partition < 0 || std::size_t(*a.partition) >= list.rows().size()) {
            fail("no partition " + std::to_string(*a.partition) + " in " + a.source +
                 (list.rows().empty() ? std::string(": the table scan found none")
                                      : ": the table scan found" + listChoices(list, gpt)));
            return false;
        }
        return takeRow(r, list, std::size_t(*a.partition), a.fs, out);
    }
    // No VOLUME: a bare volume (image of one volume, partition device) is read whole.
    const std::string whole = a.fs.empty() ? detectFileSystem(r, 0) : fsFromOption(a.fs);
    if (!whole.empty()) {
        out.fileSystem = whole;
        out.devicePath = a.source;
        out.sizeText = std::to_string(totalMib) + "  MB";
        out.startSector = 0;
        return true;
    }
    bool gpt = false;
    const VolumeList list = tableScan(r, gpt);
    if (list.rows().size() == 1) return takeRow(r, list, 0, a.fs, out);
    if (list.rows().empty()) {
        fail(a.source +
             " is not a volume and its partition table lists none; look for lost "
             "volumes with `partitions --sweep` and pick one with --start-sector S");
        return false;
    }
    fail(a.source + " holds several volumes; pick one:" + listChoices(list, gpt));
    return false;
}

}  // namespace mudlark::cli
