// The carved files as a result tree, "RAW RECOVERY " > category "%s (%lld)" > "%lld .ext",
// behind the common reader surface, so the save walk writes them with its naming rules (safe
// names, nothing overwritten) and its summary, and the CLI and the wizard list them alike.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "fs/common/fs_reader.h"
#include "raw/carver.h"

namespace mudlark {

class CarveResults : public FsReader {
  public:
    // `read` reads the region the files were carved from (offsets relative to it).
    explicit CarveResults(RegionRead read) : read_(std::move(read)) {}

    // Adds a file under its category (made on first use); returns its node.
    NodeId add(const CarvedFile& file);
    void clear();
    std::size_t fileCount() const { return files_.size(); }
    const CarvedFile& file(NodeId node) const { return files_[std::size_t(node - kFileBase)]; }
    bool isFile(NodeId node) const {
        return node >= kFileBase && std::uint64_t(node - kFileBase) < files_.size();
    }
    // The category node of a category text (kNoNode when none).
    NodeId categoryNode(const std::string& category) const;

    bool scan(const ScanOptions&, ScanObserver&, ScanControl&) override { return true; }
    NodeId rootNode() const override { return 0; }
    void children(NodeId node, std::vector<NodeId>& out) const override;
    NodeInfo info(NodeId node) const override;
    EntryTexts formatEntryTimes(NodeId) const override { return {}; }
    FileTimes fileTimes(NodeId) const override { return {}; }
    // Streams the carved bytes; bytes that could not be read go to the sink as unreadable.
    SaveResult readFile(NodeId node, ByteSink& sink) override;

    static constexpr NodeId kFileBase = NodeId(1) << 32;

  private:
    struct Category {
        std::string text;
        std::vector<NodeId> files;
    };
    RegionRead read_;
    std::vector<Category> categories_;  // node = 1 + index
    std::map<std::string, std::size_t> categoryIndex_;
    std::vector<CarvedFile> files_;
};

// "%s (%lld)": a category node's label with its count.
std::string categoryLabel(const std::string& category, std::size_t count);

}  // namespace mudlark
