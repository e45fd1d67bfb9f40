/*
 * Decides whether a file-list row passes the filter. ListFilter::accepts cuts a path down to its
 * last part, then applies the deleted-only flag, then the type group from typeGroupOf, then the
 * name pattern through nameMatches. nameMatches uses glob when the pattern holds * or ?, and a
 * case-insensitive substring search otherwise.
 */
#include "ui/list_filter.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace mudlark::ui {
namespace {

char lower(char c) {
    return char(std::tolower((unsigned char)c));
}

// "archive.tar.gz" gives "gz". A name with no dot, or whose last dot is its first or last
// character, has no extension.
std::string extensionOf(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return {};
    std::string ext(name.substr(dot + 1));
    for (char& c : ext) c = lower(c);
    return ext;
}

// Glob with * and ?, iterative with one backtrack point: linear in practice, never
// exponential whatever the pattern.
bool glob(std::string_view p, std::string_view s) {
    std::size_t pi = 0, si = 0, star = std::string_view::npos, mark = 0;
    // On a mismatch after a *, the star takes one more character of s and matching resumes just
    // after it. For "*.jpg" against "a.b.jpg", the ".b" try fails at "b", and the star keeps
    // growing until ".jpg" lines up at the end.
    while (si < s.size()) {
        if (pi < p.size() && (p[pi] == '?' || lower(p[pi]) == lower(s[si]))) {
            ++pi;
            ++si;
        } else if (pi < p.size() && p[pi] == '*') {
            star = pi++;
            mark = si;
        } else if (star != std::string_view::npos) {
            pi = star + 1;
            si = ++mark;
        } else {
            return false;
        }
    }
    while (pi < p.size() && p[pi] == '*') ++pi;
    return pi == p.size();
}

}  // namespace

TypeGroup typeGroupOf(std::string_view name) {
    struct Group {
        TypeGroup group;
        std::array<const char*, 16> exts;
    };
    // Lists shorter than 16 are padded with null pointers, which the loop skips. The first group
    // that holds the extension wins.
    static const Group groups[] = {
        {TypeGroup::Pictures,
         {"jpg", "jpeg", "png", "gif", "bmp", "tif", "tiff", "webp", "heic", "raw", "cr2", "nef",
          "svg", "ico", "psd", "dng"}},
        {TypeGroup::Documents,
         {"txt", "doc", "docx", "pdf", "odt", "rtf", "xls", "xlsx", "ods", "ppt", "pptx", "odp",
          "csv", "md", "html", "htm"}},
        {TypeGroup::Video,
         {"mp4", "mov", "avi", "mkv", "wmv", "mpg", "mpeg", "m4v", "webm", "3gp", "flv", "ts"}},
        {TypeGroup::Audio,
         {"mp3", "wav", "flac", "ogg", "m4a", "aac", "wma", "opus", "aiff", "mid"}},
        {TypeGroup::Archives,
         {"zip", "rar", "7z", "tar", "gz", "bz2", "xz", "tgz", "zst", "cab", "iso"}},
    };
    const std::string ext = extensionOf(name);
    if (ext.empty()) return TypeGroup::All;
    for (const Group& g : groups)
        for (const char* e : g.exts)
            if (e && ext == e) return g.group;
    return TypeGroup::All;
}

bool nameMatches(std::string_view pattern, std::string_view name) {
    if (pattern.empty()) return true;
    if (pattern.find_first_of("*?") != std::string_view::npos) return glob(pattern, name);
    auto it = std::search(name.begin(), name.end(), pattern.begin(), pattern.end(),
                          [](char a, char b) { return lower(a) == lower(b); });
    return it != name.end();
}

bool ListFilter::accepts(std::string_view name, bool deleted) const {
    const std::size_t slash = name.rfind('/');
    // A search row carries a path, and only its part after the last '/' is tested.
    if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
    if (deletedOnly && !deleted) return false;
    if (group != TypeGroup::All && typeGroupOf(name) != group) return false;
    return nameMatches(pattern, name);
}

}  // namespace mudlark::ui
