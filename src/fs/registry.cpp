#include "fs/registry.h"

#include <algorithm>

#include "fs/common/text.h"
#include "fs/ext2/ext_superblock.h"
#include "fs/hfsplus/hfsplus_header.h"
#include "fs/ntfs/ntfs_boot_sector.h"

namespace mudlark {

FsDescriptor fat32FileSystem();
FsDescriptor fat16FileSystem();
FsDescriptor exfatFileSystem();

bool FsDescriptor::offers(ScanMode mode) const {
    return std::find(modes.begin(), modes.end(), mode) != modes.end();
}

const std::vector<FsDescriptor>& fileSystems() {
    // Probing order: NTFS before the FAT family (an NTFS boot sector is never a FAT one, but
    // the cheaper test goes first), exFAT before FAT, then the volumes whose probe sector lies
    // further in.
    static const std::vector<FsDescriptor> all = {
        ntfsFileSystem(),     //
        exfatFileSystem(),    //
        fat32FileSystem(),    //
        fat16FileSystem(),    //
        hfsPlusFileSystem(),  //
        extFileSystem(),
    };
    return all;
}

const FsDescriptor* findFileSystem(std::string_view text) {
    std::string t = toLowerAscii(std::string(text));
    // Leading blanks are not part of a name (some table texts carry them).
    t.erase(0, std::min(t.find_first_not_of(' '), t.size()));
    if (t.empty()) return nullptr;
    for (const FsDescriptor& d : fileSystems()) {
        if (toLowerAscii(d.name) == t) return &d;
        for (const std::string& a : d.aliases)
            if (a == t) return &d;
    }
    return nullptr;
}

std::string productFsName(std::string_view text, const char* fallback) {
    if (const FsDescriptor* d = findFileSystem(text)) return d->name;
    return fallback ? std::string(fallback) : std::string(text);
}

std::unique_ptr<FsReader> makeReader(std::string_view fileSystem) {
    const FsDescriptor* d = findFileSystem(fileSystem);
    return d && d->make ? d->make() : nullptr;
}

namespace {

Identified identified(const FsDescriptor& d, const FsProbeHit& hit) {
    Identified r;
    r.fs = &d;
    r.hit = hit;
    r.listName = hit.listName ? hit.listName : d.name;
    return r;
}

}  // namespace

Identified identifyVolume(Bytes head, ClassifyRoad road) {
    for (const FsDescriptor& d : fileSystems()) {
        if (!d.probe || !fits(head.size(), d.probeOffset, 512)) continue;
        if (auto hit = d.probe(head.subspan(d.probeOffset, 512), road)) return identified(d, *hit);
    }
    return {};
}

Identified identifySector(Bytes sector, ClassifyRoad road) {
    if (sector.size() < 512) return {};
    for (const FsDescriptor& d : fileSystems()) {
        if (!d.probe) continue;
        if (road == ClassifyRoad::Table ? d.probeOffset != 0 : !d.swept) continue;
        if (auto hit = d.probe(sector.first(512), road)) return identified(d, *hit);
    }
    return {};
}

}  // namespace mudlark
