// The partition page's list logic without a window: the entries found by a search, the rows
// the list shows (numbering, order, "Filter Entries", "Add Custom Volume"), the values the
// custom group shows for a row, the spin buttons, and what Next does to the chosen entry.
// The page's widgets only display this and forward clicks.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "disk/volume_entry.h"

namespace mudlark {

// Texts of the partition page.
inline constexpr const char* kCustomSettingsText = "Custom Settings For Selected Volume ";
inline constexpr const char* kTreatAsText = "Treat file system as:";
inline constexpr const char* kFilterEntriesTip = "Filter volume entries.";
inline constexpr const char* kAddCustomVolumeTip = "Add Custom Volume entry.";
inline constexpr const char* kMsgSelectVolume = "please select a valid volume.";
inline constexpr const char* kMsgUnknownVolume = "can not parse unknown volume";
inline constexpr const char* kMsgInformationLost = "information lost ..go back and parse again";
inline constexpr const char* kMsgFileNotOpened = "file not opened..";
inline constexpr const char* kMsgPopulated = "populated partitions....";
inline constexpr const char* kStatusFinished = "Finished Scanning.";
inline constexpr const char* kStatusSelectVolume = "Select volume and click next button...";
// The list's columns and the "Treat file system as:" items (sorted, as the combo box holds them).
inline constexpr std::array<const char*, 4> kVolumeColumns = {"VOLUME", "FILE_SYSTEM",
                                                              "VOLUME_SIZE", "START_SECTOR"};
inline constexpr std::array<const char*, 7> kTreatAsItems = {"EXTX", "FAT16", "FAT32", "FAT64",
                                                             "HFS+", "NTFS",  "RAW"};

class VolumeList {
  public:
    // Table: rows are tied to the entries themselves. Sweep: each row owns a copy of its
    // entry, taken when the row was made.
    enum class Mode { Table, Sweep };

    struct Row {
        std::array<std::string, 4> cells;  // VOLUME, FILE_SYSTEM, VOLUME_SIZE, START_SECTOR
        std::ptrdiff_t entryIndex = -1;    // Table mode: index into entries()
        VolumeEntry copy;                  // Sweep mode: the row's own entry
    };

    Mode mode() const { return mode_; }
    const std::vector<VolumeEntry>& entries() const { return entries_; }
    const std::vector<Row>& rows() const { return rows_; }
    // The entry a row stands for (its own copy in sweep mode).
    VolumeEntry& rowEntry(std::size_t row);
    const VolumeEntry& rowEntry(std::size_t row) const;

    // Empties the list and the entries for a new search.
    void clear(Mode mode);

    // After a table scan: renumbers the entries "0", "1", ... in the order found and lists
    // them in that order. Returns true when there is at least one entry (the page then
    // enables the custom-settings check box).
    bool showTableResult(std::vector<VolumeEntry> found);

    // During a sweep: a found volume is appended to the entries and shown at the top of the
    // list (newest first). Returns the new row's index (0).
    std::size_t addSweepHit(const VolumeEntry& entry);

    // "Filter Entries": keeps the entries that start exactly one sector after the previous
    // entry, each numbered by its index and inserted at the top of the list.
    void filterEntries();

    // "Add Custom Volume": an entry "CUSTOM " numbered by the entries before it, size "0",
    // start 0; at the top of the list in sweep mode, at the end otherwise. Returns its row,
    // which the page selects; the page ticks the custom box and sets both edits to "0".
    std::size_t addCustomVolume();

    // Row selection: what the custom group shows.
    struct Selection {
        std::string selectedVolume;  // "Selected Volume :" value
        std::string startText;       // start edit
        std::string endText;         // end edit: start + size x 2048 - 1, or "0"
    };
    Selection selectRow(std::size_t row) const;

    // Row click: index into kTreatAsItems of the first item that begins with the row's
    // FILE_SYSTEM text (case-insensitive), or nullopt (selection unchanged).
    std::optional<std::size_t> treatAsForRow(std::size_t row) const;

    // Spin buttons of the start and end edits.
    static std::string spinUp(const std::string& text);
    static std::string spinDown(const std::string& text);
    // The leading number of a text as the page reads it (blanks, sign, digits; 0 when none;
    // saturates instead of overflowing).
    static std::int64_t leadingNumber(const std::string& text);

    // Next.
    struct NextInput {
        std::optional<std::size_t> selectedRow;
        bool customTicked = false;
        std::string startText, endText;
        std::optional<std::string> treatAs;  // selected "Treat file system as:" item, if any
    };
    enum class NextAction {
        NoSelection,    // "please select a valid volume."; stay
        Raw,            // open the raw recovery page with selectedEntry
        UnknownVolume,  // "can not parse unknown volume"; stay
        RecoveryMode    // open the recovery-mode page with selectedEntry
    };
    struct NextResult {
        NextAction action = NextAction::NoSelection;
        std::string message;  // the message to show, empty when none
        VolumeEntry* selectedEntry = nullptr;
    };
    NextResult next(const NextInput& input);

    bool entryOverridden() const { return entryOverridden_; }

  private:
    static Row makeRow(const VolumeEntry& e);
    Row tiedRow(std::size_t entryIndex) const;

    Mode mode_ = Mode::Table;
    std::vector<VolumeEntry> entries_;
    std::vector<Row> rows_;
    bool entryOverridden_ = false;
};

}  // namespace mudlark
