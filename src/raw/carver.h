// The carving engine: finds files in a region of a source by their signatures.
//
//   myJpg engine(signatureSet.definitions());
//   engine.onFound = [](const CarvedFile& f) { ... };   // also ScanObserver::fileCarved
//   engine.carve(read, regionSize, options, observer, control);
//
// The region is read in large blocks through `read` (positional reads, offsets relative to
// the region). Headers are looked for at every sector start (every byte with anyOffset). For
// each header the file's end is found by, in order of trust:
//  1. the structure of its type (file_structure.h), which gives exact ends where a trailer
//     cannot (JPEG thumbnails, PDF updates, ZIP comments);
//  2. the size field in its header (plus the header size when the field excludes it);
//  3. its end signature, searched byte by byte after the header up to the approximate size;
//     the length is end position - start + end signature length;
//  4. otherwise the file is open: it ends where the next header begins, at the approximate
//     size at the latest.
// After a file with a known end the search resumes at the next sector after it (so a file
// that starts right after another is found); after an open file at the next sector (or after
// its skip size).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/scan_control.h"
#include "disk/volume_view.h"
#include "raw/file_structure.h"
#include "raw/signature_file.h"

namespace mudlark {

inline constexpr const char* kRawRootText = "RAW RECOVERY ";
inline constexpr const char* kCarveDoneText =
    "Scanning processing done.Select save button to save the data..";
inline constexpr const char* kNotInitializedText = "not properly initialized";
inline constexpr std::uint64_t kCarveSectorBytes = 512;

struct CarvedFile {
    std::int64_t start = 0;   // byte offset in the region
    std::int64_t length = 0;  // bytes
    std::size_t definition = 0;
    std::string name;  // "%lld ." followed by the extension (the start offset)
    std::string extension;
    std::string category;
    bool whole = true;  // end confirmed (structure, size field or end signature)
};

// "%lld ." + extension
std::string carvedFileName(std::int64_t position, const std::string& extension);

struct CarveRange {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

struct CarveOptions {
    bool anyOffset = false;
    // Where headers may start (free space of a file system); empty: the whole region.
    std::vector<CarveRange> ranges;
    std::size_t blockBytes = 4u << 20;
};

struct CarveStats {
    std::uint64_t bytesScanned = 0;
    std::uint64_t filesFound = 0;
    bool stopped = false;
};

// Reads the region a view covers (offsets relative to its first byte), with positional reads:
// the engine and a save may read at once. Failed reads go to the view's error target.
RegionRead viewRegionReader(const VolumeView& view);

class myJpg {
  public:
    explicit myJpg(std::vector<SignatureRecord> definitions);

    // Called on the worker for each file, as it is found (after the observer's fileCarved).
    std::function<void(const CarvedFile&)> onFound;

    // One pass over [0, regionSize). Progress is in MiB of the region. A stop keeps what was
    // found and closes the open file at where the scan stopped.
    CarveStats carve(const RegionRead& read, std::uint64_t regionSize, const CarveOptions& options,
                     ScanObserver& observer, ScanControl& control);

    const std::vector<SignatureRecord>& definitions() const { return defs_; }
    // Every file found so far, in discovery order (accumulates over passes).
    const std::vector<CarvedFile>& found() const { return found_; }

  private:
    struct Resolution {
        enum class Kind { Whole, Open, None } kind = Kind::None;
        std::uint64_t length = 0;  // Whole: the length; Open: the largest length
    };
    int match(const std::uint8_t* p, std::size_t avail, std::uint64_t pos) const;
    bool matchesDef(std::size_t d, const std::uint8_t* p, std::size_t avail) const;
    Resolution resolve(std::size_t d, ByteSource& src, std::uint64_t start);
    void addFound(std::size_t d, std::uint64_t start, std::uint64_t length, bool whole,
                  ScanObserver& observer);

    std::vector<SignatureRecord> defs_;
    std::vector<StructureKind> kinds_;
    // Candidates by the first byte of their start signature (load order kept), and the
    // definitions whose signature begins with the wildcard.
    std::vector<std::uint16_t> bucketBegin_;
    std::vector<std::uint16_t> bucketDefs_;
    std::vector<std::uint16_t> wildDefs_;
    std::uint8_t isFirst_[256] = {};
    // For the search at every byte: the first two bytes of some start signature, and for the
    // signatures that begin with the wildcard their first fixed byte (position, value).
    std::vector<std::uint8_t> pairs_;
    std::vector<std::pair<std::uint8_t, std::uint8_t>> anchors_;
    struct Probe {
        std::uint8_t offset, value;
    };
    std::vector<Probe> probes_;
    std::vector<CarvedFile> found_;
    std::uint64_t step_ = kCarveSectorBytes;
};

}  // namespace mudlark
