// The common reader surface: what the scan driver, the result tree, the file list, the
// search and the save walk ask of every file-system reader. The per-file-system rules (which
// records are folders, which name a file is saved under, which records are skipped) live
// behind it, so the walk, the listing and the search are written once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/byte_sink.h"
#include "base/scan_control.h"
#include "disk/volume_entry.h"
#include "disk/volume_view.h"
#include "fs/common/scan_options.h"
#include "fs/common/text.h"

namespace mudlark {

// A reader's own record index (MFT slot, FAT entry, inode, catalog id...).
using NodeId = std::int64_t;
inline constexpr NodeId kNoNode = -1;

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

// What a file's bytes are worth, as far as the reader and the save walk can tell:
// - Intact: a live file, read through its own allocation;
// - Recovered: a deleted file whose every byte comes from space that is free now;
// - Overwritten: a deleted file part of whose space belongs to other files now (or whose
//   space cannot be checked): its bytes may be wrong;
// - Damaged: read errors, a broken allocation of a live file, or a content check that failed;
// - NoData: nothing is left to read (no clusters, a cleared inode, a size of 0 after deletion).
enum class Condition : std::uint8_t { Intact, Recovered, Overwritten, Damaged, NoData };
inline constexpr int kConditionCount = 5;
// "intact", "recovered", "overwritten", "damaged", "no data".
const char* conditionName(Condition c);
// The condition named `name` (as conditionName gives it; "no-data" and "nodata" too).
std::optional<Condition> parseCondition(std::string_view name);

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

// An unallocated byte range of a volume (relative to its start), for carving free space.
struct ByteRange {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

class FsReader {
  public:
    virtual ~FsReader() = default;

    // Gives the reader its volume before a scan: the view it reads through (its own window
    // on the source: start, size, positional reads) and the entry the user chose.
    virtual void attach(const VolumeView& view, const VolumeEntry& volume) {
        view_ = view;
        this->volume = volume;
    }

    // Runs the worker's steps for options.mode, reporting through `observer` (progress,
    // status, read errors) and polling `control`. False when the volume cannot be read in
    // that mode; failureText() then says why ("Selected Drive is not in Fat32 Format", ...).
    // A stopped scan keeps what it gathered and returns true.
    virtual bool scan(const ScanOptions& options, ScanObserver& observer, ScanControl& control) = 0;
    const std::string& failureText() const { return failure; }

    // ---- the tree ----
    // The volume item (labelled with options.rootName).
    virtual NodeId rootNode() const = 0;
    // Children of a node in the reader's own order (the orphan folder is a child of the root).
    virtual void children(NodeId node, std::vector<NodeId>& out) const = 0;
    virtual NodeInfo info(NodeId node) const = 0;
    // Whether a node has any child (decides the tree's expand placeholder). Readers with a
    // first-child link answer without building the list; must agree with children().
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
    // The attribute letters alone ("-A", "-R-H"), without formatting the three dates.
    virtual std::string attributeText(NodeId node) const {
        return formatEntryTimes(node).attributes;
    }
    virtual FileTimes fileTimes(NodeId node) const = 0;

    // ---- file data ----
    // Streams one file's data into `sink` in file order: write() for data, zeros() for holes,
    // unreadable() for bytes that could not be read or lie outside the volume. The reader
    // never opens output files: the save walk, the recycle-bin pass, a preview or carving
    // own the sink. Returns Ok when the file came whole, Damaged (with the reason) when some
    // bytes were unreadable or missing, Failed when nothing could be produced (not a file,
    // no data, or the sink failed: sink.error), Skipped for entries not to be written.
    // bytesWritten is the number of bytes given to the sink.
    virtual SaveResult readFile(NodeId node, ByteSink& sink) = 0;
    // Reads up to maxBytes of a file's data into memory (recycle-bin index files, a preview).
    // False when the file cannot be read or some of its bytes were unreadable.
    bool readFileData(NodeId node, std::vector<std::uint8_t>& out, std::uint64_t maxBytes);
    // The condition of a file before its bytes are read (see Condition): Intact for a live
    // file, and for a deleted one whether the space it is read from is free now. The save
    // walk makes Intact and Recovered files Damaged when reading them meets errors. `why`
    // (when given) gets the reason of any condition but Intact and Recovered. The default
    // compares dataRanges() with freeRanges(); a reader that knows better overrides it.
    virtual Condition condition(NodeId node, std::string* why = nullptr);
    // The byte ranges of the volume a file's data is read from, in file order (holes left
    // out). False when the reader cannot tell.
    virtual bool dataRanges(NodeId /*node*/, std::vector<ByteRange>& /*out*/) { return false; }
    // False for entries the save walk must not write (NTFS "$BadClus") or descend into.
    virtual bool writeOnSave(NodeId /*node*/) const { return true; }
    virtual bool descendOnSave(NodeId /*node*/) const { return true; }
    // Number of files below a folder, recursively (the save confirmation and the search's
    // progress range).
    virtual std::uint64_t countFiles(NodeId folder) const;

    // ---- free space ----
    // The byte ranges of the volume its allocation map marks free, in ascending order, for
    // carving only what no file holds. False when the reader has no allocation map to offer
    // (or has not scanned).
    virtual bool freeRanges(std::vector<ByteRange>& /*out*/) const { return false; }

    // ---- recycle-bin names ----
    virtual RecycleLayout recycleLayout() const { return RecycleLayout::None; }
    // Gives an entry a new name (the one it had before it went to the recycle bin).
    virtual void renameNode(NodeId /*node*/, const std::string& /*name*/) {}

    const VolumeView& view() const { return view_; }
    // Where the view reports failed reads (the scan's observer while a scan runs; null
    // otherwise, when a save learns of them through ByteSink::unreadable).
    void setReadErrorTarget(ReadErrorTarget* target) { view_.setErrorTarget(target); }
    const ScanOptions& options() const { return options_; }
    VolumeEntry volume;

  protected:
    // Every scan() starts with it: keeps the options and clears the last failure text.
    void beginScan(const ScanOptions& options) {
        options_ = options;
        failure.clear();
        freeKnown_ = 0;
        free_.clear();
    }
    // Whether every byte of `ranges` lies in the free ranges of the volume (freeRanges(),
    // taken once per scan). nullopt when the reader offers no free ranges.
    std::optional<bool> allFree(const std::vector<ByteRange>& ranges);

    VolumeView view_;
    ScanOptions options_;
    std::string failure;

  private:
    int freeKnown_ = 0;  // 0: not asked yet, 1: free_ holds them, -1: none offered
    std::vector<ByteRange> free_;
};

}  // namespace mudlark
