// The file list's filter: a name pattern ("*.jpg", "report?" or plain text found anywhere in
// the name, ignoring case), "deleted only", and a group of file types by extension.
// Plain C++ so that tests call it directly; the scan page hides the rows it rejects.
#pragma once

#include <string>
#include <string_view>

namespace mudlark::ui {

enum class TypeGroup { All, Pictures, Documents, Video, Audio, Archives };

// The choices of the type box, in its order.
inline constexpr const char* kTypeGroupNames[] = {"All files", "Pictures", "Documents",
                                                  "Video",     "Audio",    "Archives"};

// The group of a file name by its extension (All when it is in none).
TypeGroup typeGroupOf(std::string_view name);

// Case-insensitive match of `name` against a pattern with * and ?; a pattern without either
// matches when it occurs anywhere in the name. An empty pattern matches everything.
bool nameMatches(std::string_view pattern, std::string_view name);

struct ListFilter {
    std::string pattern;
    bool deletedOnly = false;
    TypeGroup group = TypeGroup::All;

    bool active() const { return !pattern.empty() || deletedOnly || group != TypeGroup::All; }
    // `name` is the row's name (a search row's path: only its last part counts).
    bool accepts(std::string_view name, bool deleted) const;
};

}  // namespace mudlark::ui
