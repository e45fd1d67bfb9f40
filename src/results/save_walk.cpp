#include "results/save_walk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/file_sink.h"
#include "base/walk_guard.h"

namespace mudlark {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxNameBytes = 255;  // NAME_MAX of the usual Linux file systems
constexpr std::size_t kMaxExtensionBytes = 32;
constexpr unsigned kMaxNumbered = 100000;

// Cuts `s` to at most `max` bytes without splitting a UTF-8 sequence.
std::string cutUtf8(std::string_view s, std::size_t max) {
    if (s.size() <= max) return std::string(s);
    std::size_t n = max;
    while (n > 0 && (std::uint8_t(s[n]) & 0xC0) == 0x80) --n;
    return std::string(s.substr(0, n));
}

// Position of the extension's dot, or npos: a leading dot is not one, nor a very long tail.
std::size_t extensionDot(std::string_view name) {
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::string_view::npos;
    if (name.size() - dot > kMaxExtensionBytes) return std::string_view::npos;
    return dot;
}

// stem + middle + extension within kMaxNameBytes, shortening the stem.
std::string joinWithin(std::string_view stem, std::string_view middle, std::string_view ext) {
    std::size_t room = kMaxNameBytes - middle.size() - ext.size();
    std::string out = cutUtf8(stem, room);
    if (out.empty()) out.push_back('_');
    out.append(middle);
    out.append(ext);
    return out;
}

bool existsNoFollow(const fs::path& p) {
    struct stat st;
    return ::lstat(p.c_str(), &st) == 0 || errno != ENOENT;
}

std::string errnoText(int e) {
    return std::strerror(e);
}

}  // namespace

std::string saveQuestionText(std::uint64_t total) {
    char buf[200];
    std::snprintf(buf, sizeof buf, kSaveQuestionFormat, static_cast<long long>(total));
    return buf;
}

std::string fileSizeText(std::uint64_t size) {
    return "File size: " + std::to_string(size / 1024) + " kb";
}

std::string makeSafeName(std::string_view name) {
    std::string s(name);
    for (char& c : s)
        if (c == '/' || c == '\0') c = '_';
    if (s.empty()) return "_";
    if (s == "." || s == "..") return "_" + s;
    if (s.size() <= kMaxNameBytes) return s;
    std::size_t dot = extensionDot(s);
    if (dot == std::string::npos) return cutUtf8(s, kMaxNameBytes);
    return joinWithin(std::string_view(s).substr(0, dot), "", std::string_view(s).substr(dot));
}

std::string numberedName(std::string_view safeName, unsigned n, bool beforeExtension) {
    std::string middle = " (" + std::to_string(n) + ")";
    std::size_t dot = beforeExtension ? extensionDot(safeName) : std::string_view::npos;
    if (dot == std::string_view::npos) return joinWithin(safeName, middle, "");
    return joinWithin(safeName.substr(0, dot), middle, safeName.substr(dot));
}

std::optional<fs::path> SaveWalk::freePath(const fs::path& parent, std::string_view name,
                                           bool isFolder, int* fd) {
    const std::string safe = makeSafeName(name);
    // Numbers already taken for this name: a volume with thousands of entries of one name
    // must not cost thousands of look-ups per entry.
    unsigned& first = nextNumber_[(parent / safe).string() + (isFolder ? "/" : "")];
    for (unsigned n = first; n <= kMaxNumbered; ++n) {
        fs::path p = parent / (n == 0 ? safe : numberedName(safe, n, !isFolder));
        if (isFolder) {
            if (::mkdir(p.c_str(), 0777) == 0) {
                ++summary_.foldersCreated;
                if (n > 0) ++summary_.renamed;
                first = n + 1;
                return p;
            }
            if (errno == EEXIST) continue;
            summary_.failures.push_back({p.string(), errnoText(errno)});
            return std::nullopt;
        }
        if (fd) {
            // Created here, exclusively and without following a link: the name that was
            // found free is the file that gets written.
            const int f =
                ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
            if (f < 0) {
                if (errno == EEXIST) continue;
                summary_.failures.push_back(
                    {p.string(), "cannot create the file: " + errnoText(errno)});
                return std::nullopt;
            }
            *fd = f;
        } else if (existsNoFollow(p)) {
            continue;
        }
        if (n > 0) ++summary_.renamed;
        first = n + 1;
        return p;
    }
    summary_.failures.push_back({(parent / safe).string(), "no free output name"});
    return std::nullopt;
}

std::optional<fs::path> SaveWalk::makeFolder(std::string_view name, const fs::path& parent) {
    return freePath(parent, name, true);
}

// Writes one file: the walk creates it, the reader streams its bytes into it, the walk sets
// its times and, when nothing could be kept, removes it again.
SaveResult writeNodeFile(FsReader& reader, NodeId file, int fd, const fs::path& target) {
    FileSink sink(fd);
    SaveResult r;
    try {
        r = reader.readFile(file, sink);
    } catch (const std::exception& e) {
        r = {SaveResult::Status::Failed, 0, e.what()};
    } catch (...) {
        r = {SaveResult::Status::Failed, 0, "unknown error"};
    }
    if (r.status == SaveResult::Status::Ok && sink.unreadableRanges > 0) {
        r.status = SaveResult::Status::Damaged;
        r.reason = sink.firstProblem;
    }
    bool ok = r.status == SaveResult::Status::Ok || r.status == SaveResult::Status::Damaged;
    if (ok && !sink.finish()) {
        r = {SaveResult::Status::Failed, 0, "write failed: " + sink.error};
        ok = false;
    }
    if (ok) {
        // Linux keeps no creation time: access and modification times are restored.
        const FileTimes t = reader.fileTimes(file);
        timespec ts[2];
        ts[0].tv_nsec = ts[1].tv_nsec = UTIME_OMIT;
        if (t.accessed) ts[0] = {time_t(t.accessed->sec), long(t.accessed->nsec)};
        if (t.modified) ts[1] = {time_t(t.modified->sec), long(t.modified->nsec)};
        ::futimens(fd, ts);
    }
    if (::close(fd) != 0 && ok)
        r = {SaveResult::Status::Failed, 0, "write failed: " + errnoText(errno)};
    if (r.status == SaveResult::Status::Failed || r.status == SaveResult::Status::Skipped) {
        ::unlink(target.c_str());
        r.bytesWritten = 0;
    }
    return r;
}

SaveResult saveNodeToFile(FsReader& reader, NodeId file, const fs::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return {SaveResult::Status::Failed, 0, "cannot create the file: " + errnoText(errno)};
    return writeNodeFile(reader, file, fd, path);
}

void SaveWalk::saveOne(NodeId file, const NodeInfo& info, const fs::path& folder) {
    ++summary_.handled;
    SavedFile done{file, {}, {}};
    const bool write = reader_.writeOnSave(file);
    int fd = -1;
    auto target = freePath(folder, info.name, false, write ? &fd : nullptr);
    if (!target) {
        done.output = folder / makeSafeName(info.name);
        done.result = {SaveResult::Status::Failed, 0, summary_.failures.back().reason};
        if (onFile) onFile(done);
        return;
    }
    done.output = *target;
    observer_.setStatus(kSavingFileText + target->string());
    if (onSizeText) onSizeText(fileSizeText(info.size));

    if (!write)
        done.result.status = SaveResult::Status::Skipped;
    else
        done.result = writeNodeFile(reader_, file, fd, *target);
    SaveResult& r = done.result;
    switch (r.status) {
        case SaveResult::Status::Ok:
            ++summary_.filesWritten;
            summary_.bytesWritten += r.bytesWritten;
            break;
        case SaveResult::Status::Damaged:
            ++summary_.filesWritten;
            summary_.bytesWritten += r.bytesWritten;
            if (r.reason.empty()) r.reason = "data damaged";
            summary_.damaged.push_back({target->string(), r.reason});
            break;
        case SaveResult::Status::Failed:
            if (r.reason.empty()) r.reason = "could not be written";
            summary_.failures.push_back({target->string(), r.reason});
            break;
        case SaveResult::Status::Skipped:
            ++summary_.skipped;
            break;
    }
    if (onSizeText) onSizeText("");
    if (onFile) onFile(done);
}

void SaveWalk::saveSingleFile(NodeId file, const fs::path& outputFolder) {
    NodeInfo info = reader_.info(file);
    if (info.kind != NodeKind::File) return;
    // No folder chosen yet: the user's home folder.
    fs::path folder = outputFolder;
    if (folder.empty()) {
        const char* home = std::getenv("HOME");
        folder = home && *home ? fs::path(home) : fs::path("/");
    }
    saveOne(file, info, folder);
}

namespace {
struct Frame {
    std::vector<NodeId> kids;
    std::size_t next = 0;
    std::optional<fs::path> out;  // nullopt: the folder could not be created
    fs::path intended;            // where it would have been
    std::string outFailure;
};
}  // namespace

void SaveWalk::saveFolder(NodeId folder, const fs::path& outputFolder) {
    const std::uint64_t total = reader_.countFiles(folder);
    observer_.setRange(0, std::int64_t(total));
    std::error_code ec;
    if (!fs::is_directory(outputFolder, ec)) {
        summary_.failures.push_back({outputFolder.string(), "not a folder"});
        return;
    }
    const std::uint64_t start = summary_.handled;
    VisitedSet entered;
    entered.insert(std::uint64_t(folder));
    std::vector<Frame> stack(1);
    stack.back().out = outputFolder;
    reader_.children(folder, stack.back().kids);
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next >= top.kids.size()) {
            stack.pop_back();
            continue;
        }
        if (control_.poll()) {
            summary_.stopped = true;
            break;
        }
        observer_.setPosition(std::int64_t(summary_.handled - start));
        NodeId child = top.kids[top.next++];
        NodeInfo info = reader_.info(child);
        if (info.kind == NodeKind::Folder) {
            if (!reader_.descendOnSave(child) || !entered.insert(std::uint64_t(child))) continue;
            Frame f;
            f.out = top.out;
            f.intended = top.out ? *top.out : top.intended;
            f.outFailure = top.outFailure;
            if (!info.name.empty()) {
                if (top.out) f.out = makeFolder(info.name, *top.out);
                if (!f.out) {
                    f.intended /= makeSafeName(info.name);
                    if (top.out) f.outFailure = "its folder could not be created";
                }
            }
            reader_.children(child, f.kids);
            stack.push_back(std::move(f));  // `top` is not used past this point
        } else if (info.kind == NodeKind::File) {
            if (top.out) {
                saveOne(child, info, *top.out);
            } else {
                ++summary_.handled;
                fs::path p = top.intended / makeSafeName(info.name);
                summary_.failures.push_back({p.string(), top.outFailure});
                if (onFile) onFile({child, p, {SaveResult::Status::Failed, 0, top.outFailure}});
            }
        }
    }
    observer_.setPosition(std::int64_t(total));
    control_.clearStop();
}

}  // namespace mudlark
