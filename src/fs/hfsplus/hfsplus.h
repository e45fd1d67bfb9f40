// The HFS+ reader (HFS+, journaled HFS+ and case-sensitive HFSX, also inside an HFS wrapper):
// the volume header, the catalog B-tree read through the catalog file's extents and its
// extents-overflow records, every folder and file record decoded once into a CatalogEntry,
// the tree linked by parent ID with an ORPHAN_ENTRY folder for records whose parent is gone,
// and a file's data fork streamed through its extents.
//
// Standard mode reads the catalog file: the records of the live leaf chain first, then those
// left in the catalog's other nodes (freed nodes keep the records of deleted files), which
// never replace a live record. Deep mode also sweeps the whole volume for catalog leaf nodes
// (stale copies in the journal and in freed blocks), for volumes whose catalog is damaged.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "base/byte_sink.h"
#include "fs/common/fs_reader.h"
#include "fs/hfsplus/hfsplus_layout.h"

namespace mudlark {

// One folder or file record. Entries are kept in one flat vector; a NodeId is an index into
// it. Tree links are indices (-1: none).
struct CatalogEntry {
    std::int16_t recordType = 0;  // 1 folder, 2 file
    std::uint32_t parentId = 0;   // parent's catalog ID from the key
    std::uint32_t catalogId = 0;  // folder ID or file ID
    std::int32_t firstChild = -1;
    std::int32_t nextSibling = -1;
    std::uint32_t totalBlocks = 0;  // data fork
    std::uint64_t logicalSize = 0;  // data fork
    std::uint64_t resourceSize = 0;
    std::uint64_t nodeOffset = 0;  // byte offset in the volume of the node holding the record
    std::uint32_t recordOffset = 0;
    std::uint32_t nameOffset = 0;  // UTF-8 NFC name in the reader's name store
    std::uint32_t nameLength = 0;
    std::uint32_t extentIndex = 0;  // first of the data fork's eight extents in `extentStore`
    std::uint32_t createDate = 0, contentModDate = 0, attributeModDate = 0, accessDate = 0;
    std::uint16_t fileMode = 0;
    bool live = false;       // reached through the catalog's live leaf chain
    bool synthetic = false;  // made by the reader (a missing root, ORPHAN_ENTRY)
    bool isFolder() const { return recordType == hfsplus::kFolderRecord; }
};

// A byte buffer whose contents are not cleared on allocation (filled by reads at once).
class RawBuffer {
  public:
    void resize(std::size_t n) {
        if (n > cap_) {
            p_ = std::make_unique_for_overwrite<std::uint8_t[]>(n);
            cap_ = n;
        }
        n_ = n;
    }
    std::uint8_t* data() { return p_.get(); }
    const std::uint8_t* data() const { return p_.get(); }
    std::size_t size() const { return n_; }
    std::uint8_t operator[](std::size_t i) const { return p_[i]; }

  private:
    std::unique_ptr<std::uint8_t[]> p_;
    std::size_t n_ = 0, cap_ = 0;
};

class HFSP : public FsReader {
  public:
    bool scan(const ScanOptions& options, ScanObserver& observer, ScanControl& control) override;

    NodeId rootNode() const override { return rootIndex; }
    void children(NodeId node, std::vector<NodeId>& out) const override;
    bool hasChildren(NodeId node) const override;
    NodeInfo info(NodeId node) const override;
    EntryTexts formatEntryTimes(NodeId node) const override;
    FileTimes fileTimes(NodeId node) const override;
    // Streams the data fork of a file into `sink`.
    SaveResult readFile(NodeId node, ByteSink& sink) override;
    // Unallocated byte ranges of the volume from the allocation file.
    bool freeRanges(std::vector<ByteRange>& out) const override;
    bool dataRanges(NodeId node, std::vector<ByteRange>& out) override;

    // ---- scan steps and state, public for the tests ----
    // Finds the volume header (directly, or inside an HFS wrapper) and decodes it.
    bool readVolumeHeader();
    bool loadExtentsOverflow(ScanControl& control);
    bool loadCatalog(ScanObserver& observer, ScanControl& control);
    void sweepCatalogNodes(ScanObserver& observer, ScanControl& control);
    void linkEntries();

    std::string_view nameOf(NodeId node) const;
    const std::vector<CatalogEntry>& allEntries() const { return entries; }
    NodeId orphanNode() const { return orphanIndex; }
    NodeId findById(std::uint32_t catalogId) const;
    // The extents of a fork: the eight in `first`, then the overflow records of (fileId,
    // forkType) as long as they continue the fork, up to `totalBlocks`.
    std::vector<hfsplus::Extent> forkExtents(std::uint32_t fileId, std::uint8_t forkType,
                                             const hfsplus::ExtentRecord& first,
                                             std::uint32_t totalBlocks) const;

    hfsplus::VolumeHeader header;
    std::uint64_t volumeOffset = 0;  // byte offset of the HFS+ volume (past an HFS wrapper)
    std::uint64_t blockSize = 0;
    std::uint32_t catalogNodeSize = 0;
    bool sweepMode = false;

  private:
    // Reads n bytes at byte `offset` of the HFS+ volume; bytes that cannot be read are zeros.
    bool readVol(std::uint64_t offset, void* dst, std::size_t n) const;
    // Bytes of the HFS+ volume that the source holds.
    std::uint64_t volumeBytes() const;
    // Reads the first `bytes` of a fork through its extents into `out`.
    bool readFork(const std::vector<hfsplus::Extent>& extents, std::uint64_t bytes,
                  RawBuffer& out) const;
    // Reads n bytes at `offset` of a fork through its extents.
    bool readForkRange(const std::vector<hfsplus::Extent>& extents, std::uint64_t offset,
                       std::size_t n, std::uint8_t* dst) const;
    // Bytes of a fork that its extents and the volume hold.
    std::uint64_t forkBytes(const std::vector<hfsplus::Extent>& extents,
                            std::uint64_t logicalSize) const;
    struct NodeView {
        const std::uint8_t* p;
        std::size_t size;
        std::uint64_t volumeOffset;
        bool live;  // on the tree's leaf chain
    };
    // Reads a B-tree file once in large pieces and hands every leaf node to `leaf`, marked live
    // when the header's leaf chain reaches it. False when the header node is not sound.
    bool walkBTree(const std::vector<hfsplus::Extent>& extents, std::uint64_t forkBytes,
                   ScanObserver* observer, ScanControl& control,
                   const std::function<void(const NodeView&)>& leaf);
    // Volume byte offset of a fork offset; UINT64_MAX when the extents do not cover it.
    std::uint64_t forkToVolume(const std::vector<hfsplus::Extent>& extents,
                               std::uint64_t forkOffset) const;
    // Decodes the catalog records of one leaf node; `live` marks records of the leaf chain.
    void takeLeafNode(const std::uint8_t* node, std::size_t nodeSize, std::uint64_t nodeOffset,
                      bool live);
    void takeRecord(const hfsplus::CatalogRecord& r, std::uint64_t nodeOffset,
                    std::uint32_t recordOffset, bool live);
    std::int32_t addFolder(std::uint32_t id, std::uint32_t parent, std::string_view name);

    std::vector<CatalogEntry> entries;
    std::string nameStore;
    std::vector<hfsplus::Extent> extentStore;
    std::unordered_map<std::uint32_t, std::int32_t> byId;
    // Extents-overflow records by (file ID, fork type, start block).
    std::map<std::tuple<std::uint32_t, std::uint8_t, std::uint32_t>, hfsplus::ExtentRecord>
        overflow;
    std::vector<hfsplus::Extent> catalogExtents;
    RawBuffer chunkBuffer;
    std::uint32_t lastNodeSize = 0;
    std::uint64_t leafRecordsHint = 0;
    NodeId rootIndex = kNoNode;
    NodeId orphanIndex = kNoNode;
};

}  // namespace mudlark
