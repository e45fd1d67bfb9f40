// The common reader surface: what the scan driver, the result tree, the file list, the
// search and the save walk ask of every file-system reader. The per-file-system rules (which
// records are folders, which name a file is saved under, which records are skipped) live
// behind it, so the walk, the listing and the search are written once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/scan_control.h"
#include "disk/read_write_interface.h"
#include "disk/volume_entry.h"
#include "fs/common/text.h"

namespace mudlark {

// A reader's own record index (MFT slot, FAT entry, inode, catalog id...).
using NodeId = std::int64_t;
inline constexpr NodeId kNoNode = -1;

enum class ScanMode { Standard = 1, Advanced = 2, Deep = 3 };

enum class NodeKind {
    Folder,
    File,
    Other  // neither (devices, sockets, ...): not listed by the save walk, not counted
};

struct NodeInfo {
    std::string name;  // UTF-8, as the list and the tree show it
    NodeKind kind = NodeKind::File;
    bool deleted = false;  // drawn red
    std::uint64_t size = 0;
    bool isFolder() const { return kind == NodeKind::Folder; }
};

// The four list texts of formatEntryTimes: created, accessed, modified, attributes.
struct EntryTexts {
    std::string created, accessed, modified, attributes;
};

// Raw times converted to Unix time; nullopt when the file system has none or it is invalid.
struct FileTimes {
    std::optional<Timestamp> created, modified, accessed;
};

struct SaveResult {
    enum class Status {
        Ok,       // written whole
        Damaged,  // written as far as the data was valid (runs beyond the volume, bad unit...)
        Failed,   // nothing kept: the partial file was removed
        Skipped   // deliberately not written ($BadClus and the like)
    };
    Status status = Status::Ok;
    std::uint64_t bytesWritten = 0;
    std::string reason;  // why a file is Damaged or Failed
};

// Where a Windows recycle bin keeps its "$I"/"$R" pairs on this file system.
enum class RecycleLayout {
    None,            // no recycle-bin pass
    PerUserFolders,  // NTFS: $RECYCLE.BIN/<SID>/$I..., $R...
    Direct           // FAT32, exFAT: $RECYCLE.BIN/$I..., $R...
};

class FsReader {
  public:
    virtual ~FsReader() = default;

    // Gives the reader the sector reader and the volume before a scan. The reader sets
    // baseOffset to volume.startSector * 512 before it reads.
    virtual void attach(readWriteInterface* sectorReader, const VolumeEntry& volume) {
        reader = sectorReader;
        this->volume = volume;
    }

    // Runs the worker's steps for `mode`, reporting through `observer` and polling `control`.
    // False when the volume cannot be read in that mode; failureText() then says why
    // ("Selected Drive is not in Fat32 Format", ...). A stopped scan keeps what it gathered
    // and returns true.
    virtual bool scan(ScanMode mode, ScanObserver& observer, ScanControl& control) = 0;
    const std::string& failureText() const { return failure; }
    // The choices of the advanced page for a FAT scan: the sector (512 bytes, relative to the
    // volume) where the FAT to trust begins and the sectors per cluster; -1 and 0 leave a
    // value to the reader (the boot sector's when it is valid). Called before scan().
    virtual void configureAdvanced(std::int64_t /*fatSector*/, int /*sectorsPerCluster*/) {}

    // ---- the tree ----
    // The volume item (labelled with the shared rootName).
    virtual NodeId rootNode() const = 0;
    // Children of a node in the reader's own order (the orphan folder is a child of the root).
    virtual void children(NodeId node, std::vector<NodeId>& out) const = 0;
    virtual NodeInfo info(NodeId node) const = 0;
    // Whether a node has any child (decides the tree's expand placeholder). Readers with a
    // first-child link answer without building the list.
    virtual bool hasChildren(NodeId node) const {
        std::vector<NodeId> kids;
        children(node, kids);
        return !kids.empty();
    }

    // ---- list texts ----
    virtual EntryTexts formatEntryTimes(NodeId node) const = 0;
    virtual std::string formatEntrySize(NodeId node) const {
        return formatSizeText(info(node).size);
    }
    virtual FileTimes fileTimes(NodeId node) const = 0;

    // ---- saving ----
    // Writes one file to `path` (created anew) and sets its access and modification times.
    virtual SaveResult saveFile(NodeId node, const std::filesystem::path& path) = 0;
    // Reads up to maxBytes of a file's data into memory (recycle-bin index files).
    virtual bool readFileData(NodeId node, std::vector<std::uint8_t>& out,
                              std::uint64_t maxBytes) = 0;
    // False for entries the save walk must not write (NTFS "$BadClus") or descend into.
    virtual bool writeOnSave(NodeId /*node*/) const { return true; }
    virtual bool descendOnSave(NodeId /*node*/) const { return true; }
    // Number of files below a folder, recursively (the save confirmation and the search's
    // progress range).
    virtual std::uint64_t countFiles(NodeId folder) const;

    // ---- recycle-bin names ----
    virtual RecycleLayout recycleLayout() const { return RecycleLayout::None; }
    // Gives an entry a new name (the one it had before it went to the recycle bin).
    virtual void renameNode(NodeId /*node*/, const std::string& /*name*/) {}

    readWriteInterface* reader = nullptr;  // shared sector reader, not owned
    VolumeEntry volume;

  protected:
    std::string failure;
};

}  // namespace mudlark
