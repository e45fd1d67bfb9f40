// The ext2/ext3/ext4 reader: superblock and group descriptors, every inode table read in
// large pieces, the directory tree walked from the root inode (names in directory slack kept
// as deleted entries), file data mapped through block maps or extent trees of any depth.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/byte_sink.h"
#include "fs/common/fs_reader.h"
#include "fs/ext2/ext_layout.h"
#include "fs/ext2/inode_entry.h"

namespace mudlark {

class ext2Class : public FsReader {
  public:
    bool scan(const ScanOptions& options, ScanObserver& observer, ScanControl& control) override;

    NodeId rootNode() const override { return 0; }
    void children(NodeId node, std::vector<NodeId>& out) const override;
    NodeInfo info(NodeId node) const override;
    bool hasChildren(NodeId node) const override {
        return valid(node) && entries_[std::size_t(node)].firstChild >= 0;
    }
    EntryTexts formatEntryTimes(NodeId node) const override;
    std::string attributeText(NodeId node) const override;
    FileTimes fileTimes(NodeId node) const override;
    // Streams a file's bytes into `sink`: data, zeros for holes and unwritten extents,
    // unreadable() for blocks that cannot be read or lie outside the volume.
    SaveResult readFile(NodeId node, ByteSink& sink) override;
    // Unallocated byte ranges of the volume by its block bitmaps, ascending.
    bool freeRanges(std::vector<ByteRange>& out) const override;
    Condition condition(NodeId node, std::string* why = nullptr) override;
    bool dataRanges(NodeId node, std::vector<ByteRange>& out) override;

    void renameNode(NodeId node, const std::string& name) override;

    const std::vector<InodeEntry>& records() const { return entries_; }
    std::string entryName(NodeId node) const;
    const ext::Superblock& superblock() const { return sb_; }
    // What the scan kept of inode `number` (1-based), or null when it is unused or was not read.
    struct InodeMeta {
        std::int64_t atime = 0, ctime = 0, mtime = 0, crtime = 0;
        std::uint32_t atimeNs = 0, ctimeNs = 0, mtimeNs = 0, crtimeNs = 0;
        std::uint64_t size = 0;
        std::uint32_t flags = 0;
        std::uint32_t dirBlock = UINT32_MAX;  // folders: index of their i_block in dirBlocks_
        std::uint16_t mode = 0;
        bool hasCrtime = false;
        bool holdsBlocks = false;  // block map or extents still list blocks
        bool live = false;         // linked and not deleted
        std::uint16_t type() const { return std::uint16_t(mode & ext::kTypeMask); }
    };
    const InodeMeta* inode(std::uint32_t number) const;
    // Inode `number` read again from its table, whole; nullopt when its group is unreadable.
    std::optional<ext::Inode> readInode(std::uint32_t number) const;
    // The whole inode record of `number` (inode size bytes); false when its group is unreadable.
    bool readInodeRaw(std::uint32_t number, std::vector<std::uint8_t>& raw) const;
    // Name of the folder under the root that holds the inodes no directory entry reaches.
    static constexpr const char* kOrphanFolder = "ORPHAN_ENTRY";

    // A file's blocks: `count` blocks from logical block `logical` at `physical`.
    struct Run {
        std::uint64_t logical = 0;
        std::uint64_t physical = 0;
        std::uint64_t count = 0;
        bool unwritten = false;
    };
    // Maps the blocks of an inode below `blockLimit` (the file size in blocks), sorted by
    // logical block, holes left out. False with `problem` set when the map is damaged (what
    // could be read is still in `runs`).
    bool mapBlocks(const ext::Inode& n, std::uint64_t blockLimit, std::vector<Run>& runs,
                   std::string& problem) const;

  private:
    bool valid(NodeId n) const { return n >= 0 && std::size_t(n) < entries_.size(); }
    bool readVolume(std::uint64_t offset, void* dst, std::size_t n) const;
    bool findSuperblock();
    bool readGroupDescriptors();
    void readInodeTables(ScanObserver& observer, ScanControl& control);
    void walkDirectories(ScanObserver& observer, ScanControl& control);
    // Walks the queued folders: live ones first, then deleted ones; `liveDone` and
    // `deletedDone` say how far each queue has been walked.
    void drainFolders(std::vector<std::int32_t>& liveQueue, std::size_t& liveDone,
                      std::vector<std::int32_t>& deletedFolders, std::size_t& deletedDone,
                      ScanObserver& observer, ScanControl& control);
    void addOrphans(std::vector<std::int32_t>& liveQueue, std::size_t& liveDone,
                    std::vector<std::int32_t>& deletedFolders, std::size_t& deletedDone,
                    ScanObserver& observer, ScanControl& control);
    std::uint32_t folderParent(std::uint32_t number) const;  // its ".." inode, or 0
    void linkChild(std::int32_t parent, std::int32_t child);
    void walkInlineDirectory(std::int32_t dirEntry, bool deletedFolder,
                             std::vector<std::int32_t>& liveQueue,
                             std::vector<std::int32_t>& deletedFolders);
    void walkDirectory(std::int32_t dirEntry, bool deletedFolder,
                       std::vector<std::int32_t>& liveQueue,
                       std::vector<std::int32_t>& deletedFolders);
    void dropRepeatedNames(std::int32_t dirEntry);
    void parseDirBlock(Bytes block, std::int32_t dirEntry, bool deletedFolder, bool rootBlock,
                       bool htree, std::vector<std::int32_t>& liveQueue,
                       std::vector<std::int32_t>& deletedFolders);
    void scanSlack(Bytes block, std::size_t from, std::size_t to, std::int32_t dirEntry,
                   std::vector<std::int32_t>& deletedFolders);
    std::int32_t addEntry(std::int32_t parent, const ext::DirEntry& d, bool deleted);
    void mapExtents(Bytes node, int depth, std::uint64_t blockLimit, std::vector<Run>& runs,
                    std::string& problem, std::vector<std::uint64_t>& seen,
                    std::uint64_t& budget) const;
    void mapIndirect(std::uint64_t block, int level, std::uint64_t& logical,
                     std::uint64_t blockLimit, std::vector<Run>& runs, std::string& problem) const;
    bool blockInVolume(std::uint64_t block, std::uint64_t count = 1) const {
        return block < sb_.blocksCount && count <= sb_.blocksCount - block;
    }
    const InodeMeta* entryInode(const InodeEntry& e) const;

    ext::Superblock sb_;
    std::uint64_t superblockByte_ = 0;
    std::vector<ext::GroupDesc> groups_;
    std::vector<bool> groupRead_;           // inode table read (or skipped as unused)
    std::vector<std::uint32_t> inodeSlot_;  // by inode number - 1: index in inodes_, or ~0
    std::vector<InodeMeta> inodes_;         // inodes that are in use or were
    std::vector<std::array<std::uint8_t, 60>> dirBlocks_;  // i_block of every folder inode
    std::vector<InodeEntry> entries_;                      // 0 is the root folder
    std::vector<std::int32_t> lastChild_;                  // while linking: tail of each chain
    std::vector<std::uint8_t> dirVisited_;                 // by inode number - 1
    std::string names_;
    std::vector<std::uint8_t> buf_;
    bool scanned_ = false;
};

}  // namespace mudlark
