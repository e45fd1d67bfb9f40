#include "results/save_walk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "base/file_sink.h"
#include "base/walk_guard.h"

namespace mudlark {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxNameBytes = 255;  // NAME_MAX of the usual Linux file systems
constexpr std::size_t kMaxExtensionBytes = 32;
constexpr unsigned kMaxNumbered = 100000;
// With writer threads, files up to this size are read into memory and written by a writer;
// larger ones stream into their output file on the walk's thread.
constexpr std::uint64_t kBufferedFileBytes = 1 << 20;
// At most this many files and bytes wait for the writers before the walk waits for them.
constexpr std::size_t kPendingFiles = 512;
constexpr std::uint64_t kPendingBytes = 64 << 20;
constexpr unsigned kDefaultWriterThreads = 3;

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

std::uint64_t nameHash(std::string_view s) {
    return std::hash<std::string_view>{}(s);
}

// Access and modification times for futimens/utimensat; false when there are none (Linux
// keeps no creation time).
bool toTimespecs(const FileTimes& t, timespec ts[2]) {
    ts[0].tv_sec = ts[1].tv_sec = 0;
    ts[0].tv_nsec = ts[1].tv_nsec = UTIME_OMIT;
    if (t.accessed) ts[0] = {time_t(t.accessed->sec), long(t.accessed->nsec)};
    if (t.modified) ts[1] = {time_t(t.modified->sec), long(t.modified->nsec)};
    return t.accessed || t.modified;
}

// Collects a small file in memory for a writer thread. More than `limit` bytes (a file
// whose data is longer than its size said) fail the sink with `overflow` set.
class BufferSink : public ByteSink {
  public:
    BufferSink(std::vector<std::uint8_t>& out, std::uint64_t limit) : out_(out), limit_(limit) {}
    bool write(const std::uint8_t* p, std::size_t n) override {
        if (!take(n)) return false;
        out_.insert(out_.end(), p, p + n);
        return true;
    }
    bool zeros(std::uint64_t n) override {
        if (!take(n)) return false;
        out_.resize(out_.size() + std::size_t(n), 0);
        return true;
    }
    bool overflow = false;

  private:
    bool take(std::uint64_t n) {
        if (n > limit_ - out_.size()) {
            overflow = true;
            error = "more data than expected";
            return false;
        }
        total += n;
        return true;
    }
    std::vector<std::uint8_t>& out_;
    std::uint64_t limit_;
};

// Creates the output file at `path` exclusively, never through a link. When the name is
// taken after all (an output folder that ignores case, or another program writing into
// it), the first free numbered name is used and `path` updated.
// With `dir` (the open parent folder) names are looked up from it, not from the root.
int createOutputFile(fs::path& path, bool& renamed, std::string& error, int dir = -1) {
    constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    auto create = [dir](const fs::path& p) {
        return dir >= 0 ? ::openat(dir, p.filename().c_str(), kFlags, 0644)
                        : ::open(p.c_str(), kFlags, 0644);
    };
    int f = create(path);
    if (f >= 0) return f;
    const std::string name = path.filename().string();
    for (unsigned n = 1; errno == EEXIST && n <= kMaxNumbered; ++n) {
        fs::path p = path.parent_path() / numberedName(name, n);
        f = create(p);
        if (f >= 0) {
            path = std::move(p);
            renamed = true;
            return f;
        }
    }
    error = errno == EEXIST ? "no free output name" : "cannot create the file: " + errnoText(errno);
    return -1;
}

// Streams a file's data into `sink`. A reader that throws fails the file rather than the
// walk; unreadable ranges in data that otherwise arrived make the file Damaged.
SaveResult readNodeInto(FsReader& reader, NodeId file, ByteSink& sink) {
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
    return r;
}

// Writes a file read into memory: creates it, writes it, sets its times, closes it, and
// removes it again when it could not be written whole.
SaveResult writeBufferedFile(int dir, fs::path& path, const std::vector<std::uint8_t>& data,
                             const timespec times[2], bool setTimes, SaveResult r, bool& renamed) {
    std::string error;
    const int fd = createOutputFile(path, renamed, error, dir);
    if (fd < 0) return {SaveResult::Status::Failed, 0, error};
    const std::uint8_t* p = data.data();
    std::size_t left = data.size();
    while (left > 0) {
        const ssize_t w = ::write(fd, p, left);
        if (w < 0) {
            if (errno == EINTR) continue;
            error = errnoText(errno);
            break;
        }
        p += w;
        left -= std::size_t(w);
    }
    if (error.empty() && setTimes) ::futimens(fd, times);
    if (::close(fd) != 0 && error.empty()) error = errnoText(errno);
    if (!error.empty()) {
        if (dir >= 0)
            ::unlinkat(dir, path.filename().c_str(), 0);
        else
            ::unlink(path.c_str());
        return {SaveResult::Status::Failed, 0, "write failed: " + error};
    }
    return r;
}

}  // namespace

// An output folder held open while its files are written: the writers create files
// relative to it.
struct OutputDir {
    int fd = -1;
    OutputDir() = default;
    OutputDir(const OutputDir&) = delete;
    OutputDir& operator=(const OutputDir&) = delete;
    ~OutputDir() {
        if (fd >= 0) ::close(fd);
    }
};

// One step of a saveFolder in walk order: a file (written on the walk's thread, or waiting
// for a writer), a folder that could not be created, or a finished folder's times.
struct SaveWalk::Pending {
    enum class Kind { File, Problem, FolderTimes };
    Kind kind = Kind::File;
    NodeId node{};
    fs::path path;
    SaveResult result;
    std::string problem;             // Kind::Problem: the reason
    std::vector<std::uint8_t> data;  // a file for a writer
    std::shared_ptr<OutputDir> dir;  // its open output folder, when there is one
    std::uint64_t queuedBytes = 0;
    timespec times[2]{};
    bool setTimes = false;
    bool forWriter = false;
    bool renamed = false;  // the writer had to take a numbered name
    bool cancelled = false;
    bool dropped = false;  // left out by the condition filter after it was read
    bool hasCondition = false;
    Condition condition = Condition::Intact;
    std::string conditionWhy;
    std::atomic<bool> done{false};
};

// The writer threads of one saveFolder and the steps not yet reported.
struct SaveWalk::Pipeline {
    explicit Pipeline(ScanControl& control) : control(control) {}
    ~Pipeline() { stop(); }

    void start(unsigned n) {
        for (unsigned i = 0; i < n; ++i) threads.emplace_back([this] { run(); });
    }
    void stop() {
        {
            std::lock_guard<std::mutex> l(mutex);
            closing = true;
        }
        work.notify_all();
        for (auto& t : threads) t.join();
        threads.clear();
    }
    void add(std::unique_ptr<Pending> item) {
        Pending* p = item.get();
        order.push_back(std::move(item));
        if (!p->forWriter) {
            p->done.store(true);
            return;
        }
        queuedBytes += p->queuedBytes;
        bool wake;
        {
            std::lock_guard<std::mutex> l(mutex);
            queue.push_back(p);
            wake = idle > 0;  // a busy writer looks at the queue before it waits
        }
        if (wake) work.notify_one();
    }
    // The oldest step once it is finished (waiting for it when `wait`), or null.
    Pending* front(bool wait) {
        if (order.empty()) return nullptr;
        Pending* p = order.front().get();
        if (!p->done.load(std::memory_order_acquire)) {
            if (!wait) return nullptr;
            std::unique_lock<std::mutex> l(mutex);
            ++walkWaiting;
            finished.wait(l, [p] { return p->done.load(std::memory_order_acquire); });
            --walkWaiting;
        }
        return p;
    }
    void popFront() {
        queuedBytes -= order.front()->queuedBytes;
        order.pop_front();
    }
    bool full() const { return order.size() >= kPendingFiles || queuedBytes >= kPendingBytes; }

    void run() {
        for (;;) {
            Pending* p;
            {
                std::unique_lock<std::mutex> l(mutex);
                ++idle;
                work.wait(l, [this] { return closing || !queue.empty(); });
                --idle;
                if (queue.empty()) return;
                p = queue.front();
                queue.pop_front();
            }
            // After a stop, files not yet begun are left out.
            if (cancel.load() || control.stopping())
                p->cancelled = true;
            else
                p->result = writeBufferedFile(p->dir ? p->dir->fd : -1, p->path, p->data, p->times,
                                              p->setTimes, p->result, p->renamed);
            std::vector<std::uint8_t>().swap(p->data);
            bool wake;
            {
                std::lock_guard<std::mutex> l(mutex);
                p->done.store(true, std::memory_order_release);
                wake = walkWaiting > 0;
            }
            if (wake) finished.notify_all();
        }
    }

    ScanControl& control;
    bool threaded = false;
    std::atomic<bool> cancel{false};
    std::deque<std::unique_ptr<Pending>> order;  // the walk's thread only
    std::uint64_t queuedBytes = 0;               // the walk's thread only
    std::mutex mutex;
    std::condition_variable work, finished;
    std::deque<Pending*> queue;
    unsigned idle = 0;         // writers waiting for work
    unsigned walkWaiting = 0;  // the walk waits for a step to finish
    bool closing = false;
    std::vector<std::thread> threads;
};

SaveWalk::SaveWalk(FsReader& reader, ScanObserver& observer, ScanControl& control)
    : reader_(reader),
      observer_(observer),
      control_(control),
      writerThreads_(kDefaultWriterThreads) {}

SaveWalk::~SaveWalk() = default;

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

std::optional<fs::path> SaveWalk::freePath(const fs::path& parent, FolderNames& names,
                                           std::string_view name, bool isFolder, int* fd,
                                           SaveProblem* problem) {
    const std::string safe = makeSafeName(name);
    const std::uint64_t base = nameHash(safe);
    // Numbers already taken for this name: a volume with thousands of entries of one name
    // must not cost thousands of look-ups per entry. Kept only for names that collided.
    const std::uint64_t numberKey = base + (isFolder ? 1 : 0);
    auto known = names.nextFree.find(numberKey);
    const unsigned first = known == names.nextFree.end() ? 0 : known->second;
    for (unsigned n = first; n <= kMaxNumbered; ++n) {
        const std::string candidate = n == 0 ? safe : numberedName(safe, n, !isFolder);
        const std::uint64_t h = n == 0 ? base : nameHash(candidate);
        if (names.taken.count(h)) continue;
        fs::path p = parent / candidate;
        if (isFolder) {
            if (::mkdir(p.c_str(), 0777) != 0) {
                if (errno == EEXIST) continue;
                *problem = {p.string(), errnoText(errno)};
                return std::nullopt;
            }
            ++summary_.foldersCreated;
        } else if (fd) {
            // Created here, exclusively and without following a link: the name that was
            // found free is the file that gets written.
            const int f =
                ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
            if (f < 0) {
                if (errno == EEXIST) continue;
                *problem = {p.string(), "cannot create the file: " + errnoText(errno)};
                return std::nullopt;
            }
            *fd = f;
        } else if (!names.fresh && existsNoFollow(p)) {
            // A folder the walk did not create may hold anything; one it created holds only
            // the names in `taken` (a writer thread may not have created them yet).
            continue;
        }
        names.taken.insert(h);
        if (n > 0) {
            ++summary_.renamed;
            names.nextFree[numberKey] = n + 1;
        }
        return p;
    }
    *problem = {(parent / safe).string(), "no free output name"};
    return std::nullopt;
}

std::optional<fs::path> SaveWalk::makeFolder(std::string_view name, const fs::path& parent) {
    FolderNames names;
    SaveProblem problem;
    auto p = freePath(parent, names, name, true, nullptr, &problem);
    if (!p) summary_.failures.push_back(std::move(problem));
    return p;
}

// Writes one file: the walk creates it, the reader streams its bytes into it, the walk sets
// its times and, when nothing could be kept, removes it again.
SaveResult writeNodeFile(FsReader& reader, NodeId file, int fd, const fs::path& target) {
    FileSink sink(fd);
    SaveResult r = readNodeInto(reader, file, sink);
    bool ok = r.status == SaveResult::Status::Ok || r.status == SaveResult::Status::Damaged;
    if (ok && !sink.finish()) {
        r = {SaveResult::Status::Failed, 0, "write failed: " + sink.error};
        ok = false;
    }
    if (ok) {
        // Linux keeps no creation time: access and modification times are restored.
        timespec ts[2];
        if (toTimespecs(reader.fileTimes(file), ts)) ::futimens(fd, ts);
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

void SaveWalk::report(Pending& item) {
    switch (item.kind) {
        case Pending::Kind::Problem:
            summary_.failures.push_back({item.path.string(), item.problem});
            return;
        case Pending::Kind::FolderTimes:
            // After everything below the folder was written: creating its contents changed
            // its modification time.
            ::utimensat(AT_FDCWD, item.path.c_str(), item.times, AT_SYMLINK_NOFOLLOW);
            return;
        case Pending::Kind::File:
            break;
    }
    if (item.cancelled) return;
    if (item.dropped) {
        ++summary_.filteredOut;
        return;
    }
    ++summary_.handled;
    if (item.renamed) ++summary_.renamed;
    SaveResult& r = item.result;
    if (item.hasCondition) {
        // A file whose content check failed was written whole, yet is damaged.
        if (item.condition == Condition::Damaged && r.status == SaveResult::Status::Ok) {
            r.status = SaveResult::Status::Damaged;
            r.reason = item.conditionWhy;
        }
        ++summary_.conditions[std::size_t(item.condition)];
        if (item.condition == Condition::Overwritten)
            summary_.overwritten.push_back({item.path.string(), item.conditionWhy});
        else if (item.condition == Condition::NoData)
            summary_.noData.push_back({item.path.string(), item.conditionWhy});
    }
    switch (r.status) {
        case SaveResult::Status::Ok:
            ++summary_.filesWritten;
            summary_.bytesWritten += r.bytesWritten;
            break;
        case SaveResult::Status::Damaged:
            ++summary_.filesWritten;
            summary_.bytesWritten += r.bytesWritten;
            if (r.reason.empty()) r.reason = "data damaged";
            summary_.damaged.push_back({item.path.string(), r.reason});
            break;
        case SaveResult::Status::Failed:
            if (r.reason.empty()) r.reason = "could not be written";
            summary_.failures.push_back({item.path.string(), r.reason});
            break;
        case SaveResult::Status::Skipped:
            ++summary_.skipped;
            break;
    }
    if (onFile)
        onFile(SavedFile{item.node, std::move(item.path), std::move(item.result), item.condition,
                         std::move(item.conditionWhy)});
}

void SaveWalk::submitFile(Pipeline& pipe, NodeId file, const NodeInfo& info, const fs::path& folder,
                          FolderNames& names) {
    auto item = std::make_unique<Pending>();
    item->node = file;
    const bool write = reader_.writeOnSave(file);
    const bool buffered = write && pipe.threaded && info.size <= kBufferedFileBytes;
    auto wanted = [this](Condition c) { return (conditionMask_ >> int(c) & 1) != 0; };
    if (write) {
        // What the reader can tell before reading; reading may find the file damaged.
        item->hasCondition = true;
        item->condition = reader_.condition(file, &item->conditionWhy);
        const bool mayTurnDamaged =
            item->condition == Condition::Intact || item->condition == Condition::Recovered;
        if (!wanted(item->condition) && !(mayTurnDamaged && wanted(Condition::Damaged))) {
            ++summary_.filteredOut;
            return;
        }
        if (item->condition == Condition::NoData) {
            // Nothing to read: no empty file is passed off as a saved one.
            item->path = folder / makeSafeName(info.name);
            item->result = {SaveResult::Status::Skipped, 0, item->conditionWhy};
            pipe.add(std::move(item));
            return;
        }
    }
    // After the read: a file read with errors is damaged, however it looked before.
    auto settle = [&](Pending& p) {
        const bool good = p.condition == Condition::Intact || p.condition == Condition::Recovered;
        if (good && p.result.status == SaveResult::Status::Damaged) {
            p.condition = Condition::Damaged;
            p.conditionWhy = p.result.reason;
        }
        return wanted(p.condition);
    };
    int fd = -1;
    SaveProblem problem;
    auto target =
        freePath(folder, names, info.name, false, write && !buffered ? &fd : nullptr, &problem);
    if (!target) {
        item->path = problem.path;
        item->result = {SaveResult::Status::Failed, 0, problem.reason};
        pipe.add(std::move(item));
        return;
    }
    item->path = *target;
    observer_.setStatus(kSavingFileText + target->string());
    if (onSizeText) onSizeText(fileSizeText(info.size));

    if (!write) {
        item->result.status = SaveResult::Status::Skipped;
    } else if (!buffered) {
        item->result = writeNodeFile(reader_, file, fd, *target);
        if (!settle(*item)) {
            ::unlink(target->c_str());
            item->dropped = true;
        }
    } else {
        item->data.reserve(std::size_t(info.size));
        BufferSink sink(item->data, kBufferedFileBytes);
        SaveResult& r = item->result;
        r = readNodeInto(reader_, file, sink);
        if (sink.overflow) {
            // More data than its size said: streamed into its file instead.
            std::vector<std::uint8_t>().swap(item->data);
            std::string error;
            fd = createOutputFile(item->path, item->renamed, error);
            r = fd < 0 ? SaveResult{SaveResult::Status::Failed, 0, error}
                       : writeNodeFile(reader_, file, fd, item->path);
            if (!settle(*item)) {
                if (fd >= 0) ::unlink(item->path.c_str());
                item->dropped = true;
            }
        } else if (!settle(*item)) {
            std::vector<std::uint8_t>().swap(item->data);
            item->dropped = true;
        } else if (r.status == SaveResult::Status::Ok || r.status == SaveResult::Status::Damaged) {
            item->setTimes = toTimespecs(reader_.fileTimes(file), item->times);
            item->queuedBytes = item->data.size();
            item->forWriter = true;
            if (!names.dir) {
                names.dir = std::make_shared<OutputDir>();
                names.dir->fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            }
            if (names.dir->fd >= 0) item->dir = names.dir;
        } else {
            // Failed or Skipped: nothing is created.
            r.bytesWritten = 0;
            std::vector<std::uint8_t>().swap(item->data);
        }
    }
    if (onSizeText) onSizeText("");
    pipe.add(std::move(item));
}

void SaveWalk::saveOne(NodeId file, const NodeInfo& info, const fs::path& folder) {
    Pipeline pipe(control_);
    FolderNames names;
    submitFile(pipe, file, info, folder, names);
    if (!pipe.order.empty()) report(*pipe.order.front());  // none: left out by the filter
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
    NodeId node{};
    std::vector<NodeId> kids;
    std::size_t next = 0;
    std::optional<fs::path> out;  // nullopt: the folder could not be created
    fs::path intended;            // where it would have been
    std::string outFailure;
    bool created = false;  // `out` was made for this folder (its times are set when done)
    // The names given out in `out`: this folder's own, or its parent's for a folder without
    // a name (its contents go into the parent's output folder).
    std::unique_ptr<SaveWalk::FolderNames> ownNames;
    SaveWalk::FolderNames* names = nullptr;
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
    // Files left out by the condition filter move the progress on too.
    const std::uint64_t start = summary_.handled + summary_.filteredOut;
    Pipeline pipe(control_);
    pipe.threaded = writerThreads_ > 0;
    pipe.start(writerThreads_);
    // Reports the finished steps in walk order; waits for the oldest while too many wait.
    auto reportReady = [&](bool wait) {
        while (Pending* p = pipe.front(wait || pipe.full())) {
            report(*p);
            pipe.popFront();
            if (wait && pipe.order.empty()) break;
        }
    };
    auto folderDone = [&](Frame& f) {
        if (!f.created) return;
        auto item = std::make_unique<Pending>();
        item->kind = Pending::Kind::FolderTimes;
        item->path = *f.out;
        if (toTimespecs(reader_.fileTimes(f.node), item->times)) pipe.add(std::move(item));
    };

    VisitedSet entered;
    entered.insert(std::uint64_t(folder));
    std::vector<Frame> stack(1);
    stack.back().node = folder;
    stack.back().out = outputFolder;
    stack.back().ownNames = std::make_unique<FolderNames>();
    stack.back().names = stack.back().ownNames.get();
    reader_.children(folder, stack.back().kids);
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next >= top.kids.size()) {
            folderDone(top);
            stack.pop_back();
            continue;
        }
        reportReady(false);  // before the poll: a stop asked for in onFile is seen at once
        if (control_.poll()) {
            summary_.stopped = true;
            pipe.cancel.store(true);
            break;
        }
        observer_.setPosition(std::int64_t(summary_.handled + summary_.filteredOut - start));
        NodeId child = top.kids[top.next++];
        NodeInfo info = reader_.info(child);
        if (info.kind == NodeKind::Folder) {
            if (!reader_.descendOnSave(child) || !entered.insert(std::uint64_t(child))) continue;
            Frame f;
            f.node = child;
            f.out = top.out;
            f.names = top.names;
            f.intended = top.out ? *top.out : top.intended;
            f.outFailure = top.outFailure;
            if (!info.name.empty()) {
                if (top.out) {
                    SaveProblem problem;
                    f.out = freePath(*top.out, *top.names, info.name, true, nullptr, &problem);
                    if (!f.out) {
                        auto item = std::make_unique<Pending>();
                        item->kind = Pending::Kind::Problem;
                        item->path = problem.path;
                        item->problem = problem.reason;
                        pipe.add(std::move(item));
                    }
                }
                if (f.out) {
                    f.created = true;
                    f.ownNames = std::make_unique<FolderNames>();
                    f.ownNames->fresh = true;
                    f.names = f.ownNames.get();
                } else {
                    f.names = nullptr;
                    f.intended /= makeSafeName(info.name);
                    if (top.out) f.outFailure = "its folder could not be created";
                }
            }
            reader_.children(child, f.kids);
            stack.push_back(std::move(f));  // `top` is not used past this point
        } else if (info.kind == NodeKind::File) {
            if (top.out) {
                submitFile(pipe, child, info, *top.out, *top.names);
            } else {
                auto item = std::make_unique<Pending>();
                item->node = child;
                item->path = top.intended / makeSafeName(info.name);
                item->result = {SaveResult::Status::Failed, 0, top.outFailure};
                pipe.add(std::move(item));
            }
        }
    }
    // After a stop: the folders left open get their times once their files are done.
    while (!stack.empty()) {
        folderDone(stack.back());
        stack.pop_back();
    }
    reportReady(true);
    pipe.stop();
    observer_.setPosition(std::int64_t(total));
    control_.clearStop();
}

}  // namespace mudlark
