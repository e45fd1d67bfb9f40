/*
 * Implements VolumeList: `entries_` holds the volumes a search found and `rows_` holds the texts
 * the list shows, one row per shown entry. In table mode a row refers to its entry by index, so
 * edits through `rowEntry` reach `entries_`; in sweep mode each row owns a copy made when it was
 * added. `selectRow` and `next` read numbers back out of the row's cell texts with
 * `leadingNumber`. `next` writes the custom settings into the row's entry, and `entryOverridden_`
 * carries over between calls so a later call without the custom box restores the row's values.
 */
#include "partition/volume_list.h"

#include <cstdint>
#include <limits>

#include "fs/common/text.h"

namespace mudlark {
namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// Narrows a 128-bit result to the int64 range, saturating at either end instead of wrapping.
std::int64_t clampWide(__int128 v) {
    if (v > kMax) return kMax;
    if (v < kMin) return kMin;
    return std::int64_t(v);
}

// "476837   MB" -> "476837": the unit removed, blanks trimmed on both sides.
std::string withoutUnit(const std::string& sizeText) {
    std::string s = sizeText;
    // Every "MB" is removed, not only the first; after an erase the search resumes at the same
    // position, because the following characters have moved into it.
    for (std::size_t at = s.find("MB"); at != std::string::npos; at = s.find("MB", at))
        s.erase(at, 2);
    return trim(s);
}

// The file-system name Next gives a "Treat file system as:" item; nullopt leaves it as it is.
std::optional<std::string> treatAsFileSystem(const std::string& item) {
    if (equalsIgnoreCase(item, "NTFS")) return "ntfs";
    if (equalsIgnoreCase(item, "FAT16")) return "fat16";
    if (equalsIgnoreCase(item, "FAT32")) return "fat32";
    if (equalsIgnoreCase(item, "FAT64")) return "fat64";
    if (equalsIgnoreCase(item, "EXTX")) return "extX";
    if (equalsIgnoreCase(item, "HFS+")) return "HFS+";
    return std::nullopt;  // "RAW" and anything else
}

}  // namespace

VolumeEntry& VolumeList::rowEntry(std::size_t row) {
    Row& r = rows_.at(row);
    return r.entryIndex >= 0 ? entries_.at(std::size_t(r.entryIndex)) : r.copy;
}

const VolumeEntry& VolumeList::rowEntry(std::size_t row) const {
    const Row& r = rows_.at(row);
    return r.entryIndex >= 0 ? entries_.at(std::size_t(r.entryIndex)) : r.copy;
}

VolumeList::Row VolumeList::makeRow(const VolumeEntry& e) {
    Row r;
    r.cells = {e.devicePath, e.fileSystem, e.sizeText, std::to_string(e.startSector)};
    r.copy = e;
    return r;
}

// A row for entries_[i]: tied to the entry in table mode, owning a copy in sweep mode.
VolumeList::Row VolumeList::tiedRow(std::size_t i) const {
    // The cells and the copy are made in both modes; table mode then drops the copy, so that row's
    // entry can only be reached through `entryIndex`.
    Row r = makeRow(entries_[i]);
    if (mode_ == Mode::Table) {
        r.entryIndex = std::ptrdiff_t(i);
        r.copy = VolumeEntry{};
    }
    return r;
}

void VolumeList::clear(Mode mode) {
    mode_ = mode;
    entries_.clear();
    rows_.clear();
}

bool VolumeList::showTableResult(std::vector<VolumeEntry> found) {
    clear(Mode::Table);
    entries_ = std::move(found);
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        entries_[i].devicePath = std::to_string(i);
        // The device path is set before the row is made, so the row's VOLUME cell shows the new
        // number.
        rows_.push_back(tiedRow(i));
    }
    return !entries_.empty();
}

std::size_t VolumeList::addSweepHit(const VolumeEntry& entry) {
    mode_ = Mode::Sweep;
    entries_.push_back(entry);
    // Every hit is inserted at index 0, so existing row indexes shift down by one with each hit.
    rows_.insert(rows_.begin(), makeRow(entry));
    return 0;
}

void VolumeList::filterEntries() {
    // The rows are rebuilt from scratch: with fewer than two entries the list is left empty.
    rows_.clear();
    if (entries_.size() < 2) return;
    for (std::size_t i = 1; i < entries_.size(); ++i) {
        const std::int64_t prev = entries_[i - 1].startSector;
        // A `prev` of kMax is skipped so that `prev + 1` cannot overflow. Example: starts 63, 64,
        // 2048 give one row, for entry 1.
        if (prev == kMax || entries_[i].startSector != prev + 1) continue;
        entries_[i].devicePath = std::to_string(i);
        rows_.insert(rows_.begin(), tiedRow(i));
    }
}

std::size_t VolumeList::addCustomVolume() {
    VolumeEntry e;
    e.fileSystem = "CUSTOM ";
    e.devicePath = std::to_string(entries_.size());
    e.sizeText = std::string("0");
    e.startSector = 0;
    entries_.push_back(e);
    // `tiedRow` gives a tied row in table mode and an owning copy in sweep mode.
    Row r = tiedRow(entries_.size() - 1);
    if (mode_ == Mode::Sweep) {
        rows_.insert(rows_.begin(), std::move(r));
        return 0;
    }
    rows_.push_back(std::move(r));
    return rows_.size() - 1;
}

VolumeList::Selection VolumeList::selectRow(std::size_t row) const {
    const Row& r = rows_.at(row);
    Selection s;
    s.selectedVolume = r.cells[0];
    s.startText = r.cells[3];
    // `leadingNumber` stops at the first non-digit, so a size cell "100MB" reads as 100. Start
    // 2048 then gives an end of 2048 + 100 x 2048 - 1 = 206847. 128-bit arithmetic keeps the sum
    // from overflowing before it is clamped.
    const std::int64_t start = leadingNumber(r.cells[3]);
    const std::int64_t sizeMib = leadingNumber(r.cells[2]);
    if (sizeMib <= 0)
        s.endText = std::string("0");
    else
        s.endText = std::to_string(clampWide(__int128(start) + __int128(sizeMib) * 2048 - 1));
    return s;
}

std::optional<std::size_t> VolumeList::treatAsForRow(std::size_t row) const {
    const std::string fs = toLowerAscii(rows_.at(row).cells[1]);
    for (std::size_t i = 0; i < kTreatAsItems.size(); ++i) {
        const std::string item = toLowerAscii(kTreatAsItems[i]);
        // This is a case-insensitive prefix match. "FAT" finds "FAT16" (index 1) before "FAT32",
        // and an empty FILE_SYSTEM cell matches the first item, "EXTX".
        if (item.compare(0, fs.size(), fs) == 0 && fs.size() <= item.size()) return i;
    }
    return std::nullopt;
}

std::int64_t VolumeList::leadingNumber(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    __int128 v = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        v = v * 10 + (text[i] - '0');
        // The value is capped at kMax + 1 so that "-9223372036854775808" yields kMin, while larger
        // positive texts clamp to kMax. Example: " -12abc" gives -12; text with no digits gives 0.
        if (v > __int128(kMax) + 1) v = __int128(kMax) + 1;  // saturate, keep reading digits
    }
    return clampWide(negative ? -v : v);
}

std::string VolumeList::spinUp(const std::string& text) {
    const std::int64_t n = leadingNumber(text);
    return std::to_string(n < kMax ? n + 1 : n);
}

std::string VolumeList::spinDown(const std::string& text) {
    const std::int64_t n = leadingNumber(text);
    // The value does not go below 0 by stepping, but a negative number is returned unchanged.
    return std::to_string(n > 0 ? n - 1 : n);
}

VolumeList::NextResult VolumeList::next(const NextInput& in) {
    NextResult res;
    if (!in.selectedRow || *in.selectedRow >= rows_.size()) {
        res.action = NextAction::NoSelection;
        res.message = kMsgSelectVolume;
        return res;
    }
    const Row& row = rows_[*in.selectedRow];
    VolumeEntry& e = rowEntry(*in.selectedRow);
    res.selectedEntry = &e;

    // The entry was changed by an earlier custom Next. Its values are taken back from the row's
    // cells, with the size stripped of "MB".
    if (!in.customTicked && entryOverridden_) {
        // Back to what the row shows.
        e.devicePath = row.cells[0];
        e.fileSystem = row.cells[1];
        e.sizeText = withoutUnit(row.cells[2]);
        e.startSector = leadingNumber(row.cells[3]);
    }
    const bool raw = in.customTicked && in.treatAs && equalsIgnoreCase(*in.treatAs, "RAW");
    if (in.customTicked) {
        entryOverridden_ = true;
        const std::int64_t start = leadingNumber(in.startText);
        const std::int64_t end = leadingNumber(in.endText);
        e.startSector = start;
        e.sizeText =
            end > start ? std::to_string(std::int64_t((__int128(end) - start + 1) / 2048)) : "0";
        if (in.treatAs)
            if (auto fs = treatAsFileSystem(*in.treatAs)) e.fileSystem = *fs;
    }
    // RAW is checked before the "unknown" test, so a custom RAW choice proceeds even for an
    // unknown volume.
    if (raw) {
        e.fileSystem = "RAW";
        res.action = NextAction::Raw;
        return res;
    }
    if (equalsIgnoreCase(e.fileSystem, "unknown")) {
        res.action = NextAction::UnknownVolume;
        res.message = kMsgUnknownVolume;
        return res;
    }
    res.action = NextAction::RecoveryMode;
    return res;
}

}  // namespace mudlark
