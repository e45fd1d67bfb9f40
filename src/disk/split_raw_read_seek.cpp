#include "disk/split_raw_read_seek.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>

namespace mudlark {

namespace {

namespace fs = std::filesystem;

// A naming scheme: the piece names are prefix + suffix(n).
struct Scheme {
    std::string prefix;
    std::size_t width = 0;
    bool letters = false;  // "aa", "ab", ... instead of "001", "002", ...
    int first = 0;         // number of the first piece (0 or 1 for digits, 0 for letters)

    std::string name(int n) const {
        std::string s(width, '0');
        for (std::size_t i = width; i-- > 0;) {
            s[i] = letters ? char('a' + n % 26) : char('0' + n % 10);
            n /= letters ? 26 : 10;
        }
        return prefix + s;
    }
    int limit() const {
        int l = 1;
        for (std::size_t i = 0; i < width; ++i) l *= letters ? 26 : 10;
        return l;
    }
};

// The scheme of `path` and its own number in it.
bool schemeOf(const std::string& path, Scheme& s, int& self) {
    const std::string file = fs::path(path).filename().string();
    std::size_t digits = 0;
    while (digits < file.size() && std::isdigit((unsigned char)file[file.size() - 1 - digits]))
        ++digits;
    if (digits >= 3 && digits < 6 && file.size() > digits &&
        file[file.size() - 1 - digits] == '.') {
        s.prefix = path.substr(0, path.size() - digits);
        s.width = digits;
        s.letters = false;
        s.first = fs::exists(s.name(0)) ? 0 : 1;
        self = std::stoi(file.substr(file.size() - digits));
        return true;
    }
    if (file.size() > 2 && std::islower((unsigned char)file[file.size() - 1]) &&
        std::islower((unsigned char)file[file.size() - 2])) {
        s.prefix = path.substr(0, path.size() - 2);
        s.width = 2;
        s.letters = true;
        s.first = 0;
        self = (file[file.size() - 2] - 'a') * 26 + (file[file.size() - 1] - 'a');
        return true;
    }
    return false;
}

}  // namespace

std::vector<std::string> splitRawSegments(const std::string& path, std::string* error) {
    Scheme s;
    int self = 0;
    if (!schemeOf(path, s, self)) return {};
    // Only a file with a numbered neighbour, or with a first piece other than itself, is a
    // piece of a set ("disk.raw" on its own is not).
    auto exists = [&](int k) { return k >= 0 && k < s.limit() && fs::is_regular_file(s.name(k)); };
    const bool neighbour =
        exists(self - 1) || exists(self + 1) || (self != s.first && exists(s.first));
    if (!neighbour) return {};
    std::vector<std::string> out;
    int n = s.first;
    for (; n < s.limit() && fs::is_regular_file(s.name(n)); ++n) out.push_back(s.name(n));
    auto missing = [&](int k) {
        if (error)
            *error = "piece " + fs::path(s.name(k)).filename().string() +
                     " of the split image is missing";
        return std::vector<std::string>{};
    };
    // A gap before the piece given, or pieces after a gap: the set is incomplete.
    if (self >= n) return missing(n);
    for (int k = n + 1; k < std::min(n + 16, s.limit()); ++k)
        if (fs::exists(s.name(k))) return missing(n);
    if (out.size() < 2) return {};
    return out;
}

SplitRawReadSeek::~SplitRawReadSeek() {
    close();
}

void SplitRawReadSeek::close() {
    for (auto& p : pieces_)
        if (p.fd >= 0) ::close(p.fd);
    pieces_.clear();
    resetState();
}

bool SplitRawReadSeek::open(std::string path) {
    close();
    openError_.clear();
    std::string why;
    const std::vector<std::string> names = splitRawSegments(path, &why);
    if (names.empty()) return openFailed(path, why.empty() ? "not a split raw image" : why);
    std::uint64_t at = 0;
    for (const auto& name : names) {
        Piece p;
        p.name = name;
        p.fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
        if (p.fd < 0) {
            const std::string reason = std::strerror(errno);
            close();
            return openFailed(name, reason);
        }
        struct stat st {};
        if (::fstat(p.fd, &st) != 0) st.st_size = 0;
        p.start = at;
        p.size = std::uint64_t(st.st_size);
        at += p.size;
        pieces_.push_back(p);
    }
    // Every piece but the last has the size of the first: a shorter one in the middle was cut
    // short, and everything after it would be read at the wrong place.
    for (std::size_t i = 1; i + 1 < pieces_.size(); ++i)
        if (pieces_[i].size != pieces_[0].size) {
            const std::string name = fs::path(pieces_[i].name).filename().string();
            close();
            return openFailed(path, "piece " + name +
                                        " of the split image has another size than the first "
                                        "(cut short?)");
        }
    size_ = at;
    open_ = true;
    info_.container = "split raw";
    info_.mediaSize = size_;
    info_.files = names;
    info_.details.emplace_back("Pieces", std::to_string(names.size()));
    return true;
}

std::int64_t SplitRawReadSeek::readDirect(std::uint64_t offset, void* destination,
                                          std::size_t count, std::string* error) const {
    if (!open_) {
        if (error) *error = "the source is not open";
        return -1;
    }
    const std::size_t want = clampToMedia(offset, count);
    auto* d = static_cast<std::uint8_t*>(destination);
    std::size_t got = 0;
    // The piece holding `offset`: the last one starting at or before it.
    auto it = std::upper_bound(pieces_.begin(), pieces_.end(), offset,
                               [](std::uint64_t o, const Piece& p) { return o < p.start; });
    std::size_t i = std::size_t(it - pieces_.begin()) - 1;
    while (got < want && i < pieces_.size()) {
        const Piece& p = pieces_[i];
        const std::uint64_t at = offset + got - p.start;
        if (at >= p.size) {
            ++i;
            continue;
        }
        const std::size_t n = std::size_t(std::min<std::uint64_t>(want - got, p.size - at));
        ssize_t r = ::pread(p.fd, d + got, n, off_t(at));
        if (r < 0) {
            if (errno == EINTR) continue;
            if (error) *error = fs::path(p.name).filename().string() + ": " + std::strerror(errno);
            return -1;
        }
        if (r == 0) {
            // The piece shrank since it was opened.
            if (error) *error = fs::path(p.name).filename().string() + ": shorter than when opened";
            return -1;
        }
        got += std::size_t(r);
    }
    return std::int64_t(got);
}

}  // namespace mudlark
