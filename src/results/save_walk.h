// The save walk: writes found files below an output folder, re-creating the folders, with the
// status, size and progress texts of the scan page. The walk owns every output file: it
// creates it (exclusively, never through a link), lets the reader stream the file's bytes
// into it, restores its times, and removes it when nothing could be kept.
//
// Output is safe whatever the volume holds:
// - every name is made safe (makeSafeName): no "/" or NUL, never "", "." or "..", at most
//   255 bytes (shortened keeping its extension);
// - paths are built from the output folder down, without changing the current directory,
//   so nothing is ever written outside it;
// - nothing that exists is replaced: a second entry with the same output path (or a name
//   already present in the output folder) gets " (1)", " (2)", ... before its extension;
// - a file that cannot be written leaves no partial file, is counted with its reason, and
//   the walk goes on; a damaged file is written as far as valid and reported.
//
// Speed: creating thousands of small output files costs more than reading them. saveFolder
// therefore reads small files into memory on the calling thread (the only thread that
// touches the reader) and hands them to a few writer threads, which create, write,
// time-stamp and close them; large files stream straight into their output file on the
// calling thread. Output names are chosen on the calling thread in walk order, and results
// (summary, onFile) are reported in walk order, so the output is the same whatever the
// threads do. Names given out are remembered only for the folders being written (a hash
// per name; the next free number only for names that collided), not for the whole walk.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/scan_control.h"
#include "fs/common/fs_reader.h"

namespace mudlark {

inline constexpr const char* kSavingFileText = "saving File  ";  // + full path
inline constexpr const char* kWorkDoneText = "work done";
inline constexpr const char* kSelectOutputFolderText = "select output folder";
// The Save confirmation; %lld is the number of files below the folder.
inline constexpr const char* kSaveQuestionFormat =
    "number of files found inside this folder = %lld .do u want to continue dumping these "
    "files..?";
std::string saveQuestionText(std::uint64_t total);
// "File size: N kb" with N = size / 1024.
std::string fileSizeText(std::uint64_t size);

// A name as it can be created in the output folder (see above): "/" and NUL become "_", an
// empty name "_", "." and ".." "_." and "_..", a long name is cut to 255 bytes.
std::string makeSafeName(std::string_view name);
// "name (n).ext" (the suffix goes before the extension; a leading dot is not one), or
// "name (n)" when !beforeExtension; kept within 255 bytes.
std::string numberedName(std::string_view safeName, unsigned n, bool beforeExtension = true);

struct SaveProblem {
    std::string path;  // output path (or the source path when no output path was made)
    std::string reason;
};

struct SaveSummary {
    std::uint64_t handled = 0;  // files handled (the progress position)
    // Files by condition (index: int(Condition)), every file the walk handled.
    std::array<std::uint64_t, kConditionCount> conditions{};
    // Files handled whose bytes may be wrong or that hold nothing (with the reason); files
    // in `damaged` are not repeated here.
    std::vector<SaveProblem> overwritten, noData;
    std::uint64_t filteredOut = 0;   // files left out by the condition filter
    std::uint64_t filesWritten = 0;  // written whole or as far as valid (damaged)
    std::uint64_t bytesWritten = 0;
    std::uint64_t foldersCreated = 0;
    std::uint64_t skipped = 0;          // entries the reader does not write ($BadClus)
    std::uint64_t renamed = 0;          // outputs that got a " (n)" suffix
    std::vector<SaveProblem> failures;  // nothing kept
    std::vector<SaveProblem> damaged;   // kept, but not whole
    bool stopped = false;
    bool clean() const { return failures.empty() && damaged.empty(); }
};

// One file handled by the walk, for callers that report each file (the CLI's JSON lines).
struct SavedFile {
    NodeId node;
    std::filesystem::path output;
    SaveResult result;
    Condition condition = Condition::Intact;
    std::string conditionWhy;  // why it is not intact or recovered
};

// Writes one file into the open, empty file `fd` (at `target`): the reader streams the bytes,
// the times are restored, the descriptor is closed, and the file is removed again when
// nothing could be kept (Failed or Skipped).
SaveResult writeNodeFile(FsReader& reader, NodeId file, int fd,
                         const std::filesystem::path& target);
// Creates `path` (it must not exist; a link there is not followed) and writes one file to it.
SaveResult saveNodeToFile(FsReader& reader, NodeId file, const std::filesystem::path& path);

class SaveWalk {
  public:
    SaveWalk(FsReader& reader, ScanObserver& observer, ScanControl& control);
    ~SaveWalk();
    SaveWalk(const SaveWalk&) = delete;
    SaveWalk& operator=(const SaveWalk&) = delete;

    // Writer threads used by saveFolder (0: every file is written on the calling thread).
    void setWriterThreads(unsigned n) { writerThreads_ = n; }
    // Saves only the files whose condition is in `mask` (bit 1 << int(Condition)); every
    // file by default. A file that may turn out damaged while it is read is read when
    // damaged files are wanted, and dropped afterwards when it came whole.
    void setConditionFilter(unsigned mask) { conditionMask_ = mask; }
    static constexpr unsigned kAllConditions = (1u << kConditionCount) - 1;

    // The size label's text while a file is written ("" afterwards).
    std::function<void(const std::string&)> onSizeText;
    // Called after every file (written, damaged, failed or skipped).
    std::function<void(const SavedFile&)> onFile;

    std::uint64_t countFiles(NodeId folder) const { return reader_.countFiles(folder); }

    // The Save command after its confirmation: the folder's contents (not the folder itself)
    // go into `outputFolder`, which must exist. Sets the progress range to 0..countFiles,
    // the position per item, and the position to the total at the end. Polls the control
    // before each item; after a stop, files not yet begun are left out. Every file is
    // written and reported before it returns. A folder the walk created gets its times
    // after its contents are written.
    void saveFolder(NodeId folder, const std::filesystem::path& outputFolder);
    // The double-click on a file: that one file into `outputFolder` (the home folder when
    // it is empty).
    void saveSingleFile(NodeId file, const std::filesystem::path& outputFolder);

    // Creates a new folder `name` (made safe and unique) in `parent`; nullopt (and a failure
    // recorded) when it cannot be created.
    std::optional<std::filesystem::path> makeFolder(std::string_view name,
                                                    const std::filesystem::path& parent);

    // Totals of every call so far on this walk (several calls may share an output folder).
    const SaveSummary& summary() const { return summary_; }

    // The names given out in one output folder while it is written.
    struct FolderNames {
        bool fresh = false;  // created by this walk: it holds only what the walk put there
        std::unordered_set<std::uint64_t> taken;               // hashes of the names given
        std::unordered_map<std::uint64_t, unsigned> nextFree;  // names that collided
        std::shared_ptr<struct OutputDir> dir;  // opened for the writers when first needed
    };

  private:
    struct Pipeline;
    struct Pending;
    void saveOne(NodeId file, const NodeInfo& info, const std::filesystem::path& folder);
    // A free output path below `parent`: a folder is created; a file is created (and its
    // descriptor put in *fd) when fd is given, else only chosen (its name reserved in
    // `names`). nullopt with *problem filled when none can be had.
    std::optional<std::filesystem::path> freePath(const std::filesystem::path& parent,
                                                  FolderNames& names, std::string_view name,
                                                  bool isFolder, int* fd, SaveProblem* problem);
    void submitFile(Pipeline& pipe, NodeId file, const NodeInfo& info,
                    const std::filesystem::path& folder, FolderNames& names);
    void report(Pending& item);
    FsReader& reader_;
    ScanObserver& observer_;
    ScanControl& control_;
    SaveSummary summary_;
    unsigned writerThreads_;
    unsigned conditionMask_ = kAllConditions;
};

}  // namespace mudlark
