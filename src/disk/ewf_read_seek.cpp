#include "disk/ewf_read_seek.h"

#include <libewf.h>
#include <zlib.h>

#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>

namespace mudlark {

namespace {

std::string errorText(libewf_error_t*& e) {
    return libyalErrorText(e, libewf_error_sprint, libewf_error_free);
}

std::string hex(const std::uint8_t* p, std::size_t n) {
    std::string s;
    char b[3];
    for (std::size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02x", p[i]);
        s += b;
    }
    return s;
}

// The name of segment 1 for a segment's name: the set is globbed from it. "disk.E05" gives
// "disk.E01" (also e01, Ex01, s01, L01 spellings); names past E99 (EAA...) are left to glob.
std::string firstSegmentName(const std::string& path) {
    const auto dot = path.rfind('.');
    if (dot == std::string::npos) return path;
    std::string ext = path.substr(dot + 1);
    const bool twoDigits = ext.size() == 3 && std::isdigit((unsigned char)ext[1]) &&
                           std::isdigit((unsigned char)ext[2]);
    const bool x01 = ext.size() == 4 && (ext[1] == 'x' || ext[1] == 'X') &&
                     std::isdigit((unsigned char)ext[2]) && std::isdigit((unsigned char)ext[3]);
    if (twoDigits) return path.substr(0, dot + 2) + "01";
    if (x01) return path.substr(0, dot + 3) + "01";
    return path;
}

// How a segment file ends. EWF1 (E01): its section chain is walked from the front. EWF2
// (Ex01): its last 64 bytes are the last section's descriptor. "done" closes the set, "next"
// says another segment follows; a chain that leaves the file, or a file that does not end in
// a whole descriptor, means it was cut short.
enum class SegmentEnd { Done, Next, CutShort, Unknown };

std::uint64_t le64(const std::uint8_t* p) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

// EWF2 section descriptor (64 bytes, at the end of its section): type (u32), data flags,
// previous offset (u64), data size (u64), descriptor size, padding size, MD5 of the data,
// 12 bytes of padding, and an Adler-32 of the 60 bytes before it.
SegmentEnd ewf2SegmentEnd(std::FILE* f, long long size) {
    std::uint8_t d[64];
    if (size < 32 + 64 || std::fseek(f, long(size - 64), SEEK_SET) != 0 ||
        std::fread(d, 1, 64, f) != 64)
        return SegmentEnd::CutShort;
    const std::uint32_t stored = std::uint32_t(d[60]) | std::uint32_t(d[61]) << 8 |
                                 std::uint32_t(d[62]) << 16 | std::uint32_t(d[63]) << 24;
    if (adler32(adler32(0, nullptr, 0), d, 60) != stored) return SegmentEnd::CutShort;
    const std::uint32_t type = std::uint32_t(d[0]) | std::uint32_t(d[1]) << 8;
    if (type == 0x0d) return SegmentEnd::Next;
    if (type == 0x0f) return SegmentEnd::Done;
    return SegmentEnd::CutShort;  // ends after a section that is not the last one
}

SegmentEnd segmentEnd(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return SegmentEnd::Unknown;
    std::fseek(f, 0, SEEK_END);
    const long long size = std::ftell(f);
    std::uint8_t magic[8] = {};
    std::fseek(f, 0, SEEK_SET);
    if (std::fread(magic, 1, 8, f) == 8 && std::memcmp(magic, "EVF2\x0d\x0a\x81\x00", 8) == 0) {
        const SegmentEnd end = ewf2SegmentEnd(f, size);
        std::fclose(f);
        return end;
    }
    SegmentEnd result = SegmentEnd::Unknown;
    std::uint64_t off = 13;  // after the file header
    // A section header is 76 bytes: type[16], next offset (u64), size (u64), ...; the chain
    // only moves forward, so it has at most size / 76 links.
    for (long long step = 0; step <= size / 76; ++step) {
        std::uint8_t h[76];
        if (off + 76 > std::uint64_t(size) || std::fseek(f, long(off), SEEK_SET) != 0 ||
            std::fread(h, 1, 76, f) != 76) {
            result = SegmentEnd::CutShort;
            break;
        }
        const std::string type(reinterpret_cast<const char*>(h), strnlen((const char*)h, 16));
        if (type == "done") {
            result = SegmentEnd::Done;
            break;
        }
        if (type == "next") {
            result = SegmentEnd::Next;
            break;
        }
        const std::uint64_t next = le64(h + 16);
        if (next <= off) break;  // a chain that does not move forward: damaged
        if (next > std::uint64_t(size)) {
            result = SegmentEnd::CutShort;
            break;
        }
        off = next;
    }
    std::fclose(f);
    return result;
}

// The name of the segment after `path` (E01 -> E02, e09 -> e10, Ex01 -> Ex02); "" past 99.
std::string nextSegmentName(const std::string& path) {
    const auto dot = path.rfind('.');
    if (dot == std::string::npos) return {};
    const std::size_t ext = path.size() - dot - 1;  // "E01" or "Ex01"
    if (ext != 3 && ext != 4) return {};
    const std::size_t at = path.size() - 2;
    const char a = path[at], b = path[at + 1];
    if (!std::isdigit((unsigned char)a) || !std::isdigit((unsigned char)b)) return {};
    const int n = (a - '0') * 10 + (b - '0') + 1;
    if (n > 99) return {};
    std::string next = path;
    next[at] = char('0' + n / 10);
    next[at + 1] = char('0' + n % 10);
    return next;
}

// "E01" or "Ex01": how the user knows the set, from its segment's file header.
std::string setKind(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    char magic[4] = {};
    const bool ewf2 = f && std::fread(magic, 1, 4, f) == 4 && std::memcmp(magic, "EVF2", 4) == 0;
    if (f) std::fclose(f);
    return ewf2 ? "Ex01" : "E01";
}

// What is wrong with a set, in words, from how its segments end: one cut short, or a last
// one that says another follows. "" when the segments end as a whole set does.
std::string setEndProblem(const std::vector<std::string>& files) {
    namespace fs = std::filesystem;
    if (files.empty()) return {};
    for (const auto& f : files)
        if (segmentEnd(f) == SegmentEnd::CutShort)
            return "segment " + fs::path(f).filename().string() + " is cut short (truncated)";
    const std::string& last = files.back();
    if (segmentEnd(last) == SegmentEnd::Next) {
        const std::string next = nextSegmentName(last);
        return next.empty()
                   ? "the segment after " + fs::path(last).filename().string() + " is missing"
                   : "segment " + fs::path(next).filename().string() + " of this " +
                         setKind(files.front()) + " set is missing";
    }
    return {};
}

// Why a set that libewf calls corrupted is so.
std::string incompleteSetReason(const std::vector<std::string>& files) {
    if (files.empty()) return "the E01 set is damaged";
    const std::string problem = setEndProblem(files);
    return problem.empty() ? "a segment of this " + setKind(files.front()) + " set is damaged"
                           : problem;
}

}  // namespace

// Decodes the 1 MiB blocks after the reader's position through its own libewf handle, on a
// thread of its own. Blocks whose chunks fail their checksum are dropped: the reader's own
// read then reports them.
class EwfReadSeek::ReadAhead {
  public:
    static constexpr std::uint64_t kBlock = 1 << 20;
    static constexpr std::uint64_t kDepth = 4;  // blocks decoded ahead of each stream
    static constexpr std::size_t kStreams = 4;  // runs of reads followed at once
    static constexpr std::size_t kSlots = kStreams * kDepth + 2;

    ReadAhead(libewf_handle_t* handle, std::uint64_t media)
        : handle_(handle), media_(media), slots_(kSlots) {
        worker_ = std::thread([this] { run(); });
    }
    ~ReadAhead() {
        {
            std::lock_guard<std::mutex> hold(m_);
            stop_ = true;
        }
        cv_.notify_all();
        worker_.join();
        libewf_handle_close(handle_, nullptr);
        libewf_handle_free(&handle_, nullptr);
    }

    // Copies [offset, offset + count) when every byte of it is decoded already.
    bool serve(std::uint64_t offset, std::uint8_t* d, std::size_t count) {
        std::lock_guard<std::mutex> hold(m_);
        const std::uint64_t first = offset / kBlock, last = (offset + count - 1) / kBlock;
        Slot* found[2] = {};
        if (last - first > 1) return false;
        for (std::uint64_t b = first; b <= last; ++b) {
            Slot* s = find(b);
            if (!s || s->state != Slot::Ready) return false;
            found[b - first] = s;
        }
        std::size_t done = 0;
        for (std::uint64_t b = first; b <= last; ++b) {
            Slot* s = found[b - first];
            const std::uint64_t from = offset + done - b * kBlock;
            const std::size_t n = std::size_t(std::min<std::uint64_t>(count - done, kBlock - from));
            if (from + n > s->valid) return false;
            std::memcpy(d + done, s->data.data() + from, n);
            s->used = ++tick_;
            done += n;
        }
        return true;
    }

    // Stream `stream` of the reader is at `end`: the blocks after it are wanted.
    void follow(std::size_t stream, std::uint64_t end) {
        {
            std::lock_guard<std::mutex> hold(m_);
            const std::uint64_t blocks = (media_ + kBlock - 1) / kBlock;
            Window& w = windows_[stream % kStreams];
            w.from = std::min(end / kBlock, blocks);
            w.to = std::min(w.from + kDepth, blocks);
        }
        cv_.notify_one();
    }

  private:
    struct Slot {
        enum State { Empty, Filling, Ready } state = Empty;
        std::uint64_t block = UINT64_MAX;
        std::uint64_t used = 0;
        std::size_t valid = 0;
        std::vector<std::uint8_t> data;
    };

    struct Window {
        std::uint64_t from = 0, to = 0;  // wanted blocks
    };

    bool wanted(std::uint64_t block) const {
        for (const auto& w : windows_)
            if (block >= w.from && block < w.to) return true;
        return false;
    }

    // The wanted block nearest the start of its window that is not decoded yet.
    bool nextBlock(std::uint64_t& block) {
        std::uint64_t best = UINT64_MAX;
        for (const auto& w : windows_) {
            std::uint64_t b = w.from;
            while (b < w.to && find(b)) ++b;
            if (b < w.to && (best == UINT64_MAX || b - w.from < best)) {
                best = b - w.from;
                block = b;
            }
        }
        return best != UINT64_MAX;
    }

    Slot* find(std::uint64_t block) {
        for (auto& s : slots_)
            if (s.state != Slot::Empty && s.block == block) return &s;
        return nullptr;
    }

    void run() {
        std::unique_lock<std::mutex> lk(m_);
        while (!stop_) {
            // The first wanted block not decoded yet, and a slot to decode it into: an empty
            // one, else the least recently used one outside the wanted blocks.
            std::uint64_t block = 0;
            Slot* slot = nullptr;
            if (nextBlock(block))
                for (auto& s : slots_) {
                    if (s.state == Slot::Filling) continue;
                    if (s.state == Slot::Ready && wanted(s.block)) continue;
                    if (!slot || s.state == Slot::Empty ||
                        (slot->state != Slot::Empty && s.used < slot->used))
                        slot = &s;
                    if (slot->state == Slot::Empty) break;
                }
            if (!slot) {
                cv_.wait(lk);
                continue;
            }
            slot->state = Slot::Filling;
            slot->block = block;
            lk.unlock();
            const bool ok = decode(*slot);
            lk.lock();
            if (ok) {
                slot->state = Slot::Ready;
                slot->used = ++tick_;
            } else {
                slot->state = Slot::Empty;
                slot->block = UINT64_MAX;
                for (auto& w : windows_)  // the reader's own read reports it
                    if (block >= w.from && block < w.to) w.from = block + 1;
            }
        }
    }

    bool decode(Slot& slot) {
        const std::uint64_t at = slot.block * kBlock;
        const std::size_t want = std::size_t(std::min<std::uint64_t>(kBlock, media_ - at));
        slot.data.resize(kBlock);
        std::size_t got = 0;
        while (got < want) {
            const ssize_t n = libewf_handle_read_random(handle_, slot.data.data() + got, want - got,
                                                        off64_t(at + got), nullptr);
            if (n <= 0) return false;
            got += std::size_t(n);
        }
        std::uint32_t errors = 0;
        if (libewf_handle_get_number_of_checksum_errors(handle_, &errors, nullptr) != 1 ||
            errors > checksumErrors_) {
            checksumErrors_ = errors;
            return false;
        }
        slot.valid = got;
        return true;
    }

    libewf_handle_t* handle_;
    const std::uint64_t media_;
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<Slot> slots_;
    Window windows_[kStreams];
    std::uint64_t tick_ = 0;
    std::uint32_t checksumErrors_ = 0;
    bool stop_ = false;
    std::thread worker_;
};

void EwfReadSeek::noteRead(std::uint64_t offset, std::uint64_t end) const {
    // The streams: reads that begin at, or up to 1 MiB after, the end of one before them. A
    // save walk interleaves a few (file records and file data); a new stream replaces the one
    // used longest ago.
    constexpr std::uint64_t kNear = ReadAhead::kBlock;
    Stream* stream = nullptr;
    for (auto& st : streams_)
        if (st.reads > 0 && offset >= st.end && offset - st.end <= kNear) {
            stream = &st;
            break;
        }
    if (!stream) {
        stream = &streams_[0];
        for (auto& st : streams_)
            if (st.used < stream->used) stream = &st;
        stream->reads = 0;
    }
    ++stream->reads;
    stream->end = end;
    stream->used = ++readCount_;
    if (!ahead_ && !aheadFailed_ && stream->reads >= 16) {
        // A second handle on the same segments, for the read-ahead thread alone.
        std::vector<char*> names;
        for (const auto& f : files_) names.push_back(const_cast<char*>(f.c_str()));
        libewf_handle_t* h = nullptr;
        if (libewf_handle_initialize(&h, nullptr) == 1 &&
            libewf_handle_open(h, names.data(), int(names.size()), LIBEWF_OPEN_READ, nullptr) ==
                1) {
            ahead_ = std::make_unique<ReadAhead>(h, size_);
        } else {
            if (h) libewf_handle_free(&h, nullptr);
            aheadFailed_ = true;
        }
    }
    if (ahead_ && stream->reads >= 2) ahead_->follow(std::size_t(stream - streams_), end);
}

EwfReadSeek::EwfReadSeek() = default;

EwfReadSeek::~EwfReadSeek() {
    close();
}

void EwfReadSeek::close() {
    ahead_.reset();
    aheadFailed_ = false;
    for (auto& st : streams_) st = {};
    readCount_ = 0;
    files_.clear();
    if (handle_) {
        libewf_handle_close(handle_, nullptr);
        libewf_handle_free(&handle_, nullptr);
    }
    handle_ = nullptr;
    checksumErrors_ = 0;
    resetState();
}

bool EwfReadSeek::open(std::string path) {
    close();
    openError_.clear();
    const std::string first = firstSegmentName(path);
    if (first != path && !std::filesystem::exists(first))
        return openFailed(path, "the first segment " +
                                    std::filesystem::path(first).filename().string() + " of this " +
                                    setKind(path) + " set is missing");
    // An Ex01 (EWF2) set is checked here first: a missing or cut-short segment is named even
    // where the library cannot read the format.
    const bool ewf2 = setKind(first) == "Ex01";
    if (ewf2) {
        std::vector<std::string> segments;
        for (std::string n = first; !n.empty() && std::filesystem::exists(n);
             n = nextSegmentName(n))
            segments.push_back(n);
        if (const std::string problem = setEndProblem(segments); !problem.empty())
            return openFailed(path, problem);
    }
    libewf_error_t* err = nullptr;
    char** names = nullptr;
    int count = 0;
    if (libewf_glob(first.c_str(), first.size(), LIBEWF_FORMAT_UNKNOWN, &names, &count, &err) !=
            1 ||
        count <= 0) {
        const std::string why = errorText(err);
        return openFailed(path, ewf2 ? "this Ex01 (EWF2) set cannot be read: the installed libewf "
                                       "reads E01 (EWF1) sets only (" +
                                           why + ")"
                                     : "cannot find the segments of this E01 set (" + why + ")");
    }
    std::vector<std::string> files;
    for (int i = 0; i < count; ++i) files.emplace_back(names[i]);

    if (libewf_handle_initialize(&handle_, &err) != 1) {
        libewf_glob_free(names, count, nullptr);
        return openFailed(path, errorText(err));
    }
    int rc = libewf_handle_open(handle_, names, count, LIBEWF_OPEN_READ, &err);
    libewf_glob_free(names, count, nullptr);
    if (rc != 1) {
        std::string why = errorText(err);
        libewf_handle_free(&handle_, nullptr);
        handle_ = nullptr;
        // Say in words what is wrong with the set, with the library's reason after it.
        return openFailed(path, incompleteSetReason(files) + " (" + why + ")");
    }
    if (libewf_handle_segment_files_corrupted(handle_, nullptr) == 1) {
        close();
        return openFailed(path, incompleteSetReason(files));
    }
    size64_t media = 0;
    uint32_t bps = 512;
    if (libewf_handle_get_media_size(handle_, &media, &err) != 1) {
        std::string why = errorText(err);
        close();
        return openFailed(path, why);
    }
    libewf_handle_get_bytes_per_sector(handle_, &bps, nullptr);
    size_ = media;
    sectorBytes_ = bps ? bps : 512;
    open_ = true;
    files_ = files;

    info_.container = "E01";
    info_.mediaSize = size_;
    info_.sectorBytes = sectorBytes_;
    info_.files = files;
    static const char* const kHeaderValues[][2] = {
        {"case_number", "Case number"},
        {"description", "Description"},
        {"examiner_name", "Examiner"},
        {"evidence_number", "Evidence number"},
        {"notes", "Notes"},
        {"acquiry_date", "Acquired"},
        {"system_date", "System date"},
        {"acquiry_software", "Software"},
        {"acquiry_software_version", "Software version"},
        {"model", "Model"},
        {"serial_number", "Serial number"},
    };
    std::uint8_t value[1024];
    for (const auto& hv : kHeaderValues) {
        const std::string id = hv[0];
        if (libewf_handle_get_utf8_header_value(handle_, (const uint8_t*)id.data(), id.size(),
                                                value, sizeof value, nullptr) == 1 &&
            value[0])
            info_.details.emplace_back(hv[1], reinterpret_cast<const char*>(value));
    }
    std::uint8_t digest[20];
    if (libewf_handle_get_md5_hash(handle_, digest, 16, nullptr) == 1)
        info_.details.emplace_back("MD5", hex(digest, 16));
    if (libewf_handle_get_sha1_hash(handle_, digest, 20, nullptr) == 1)
        info_.details.emplace_back("SHA1", hex(digest, 20));
    std::uint32_t errors = 0;
    if (libewf_handle_get_number_of_acquiry_errors(handle_, &errors, nullptr) == 1 && errors)
        info_.details.emplace_back("Acquiry errors", std::to_string(errors));
    return true;
}

std::int64_t EwfReadSeek::readDirect(std::uint64_t offset, void* destination, std::size_t count,
                                     std::string* error) const {
    return readLocked(
        offset, destination, count, error,
        [&](std::uint8_t* d, std::size_t n, std::uint64_t at, std::string& why) {
            if (ahead_ && ahead_->serve(at, d, n)) return std::int64_t(n);
            libewf_error_t* err = nullptr;
            const ssize_t got = libewf_handle_read_random(handle_, d, n, off64_t(at), &err);
            if (got < 0) why = "E01 read failed: " + errorText(err);
            return std::int64_t(got);
        },
        [&](std::string& why) {
            // A chunk whose checksum does not match is handed out by libewf as it is: a
            // corrupt chunk is a read error, never silently wrong bytes.
            std::uint32_t errors = 0;
            if (libewf_handle_get_number_of_checksum_errors(handle_, &errors, nullptr) == 1 &&
                errors > checksumErrors_) {
                checksumErrors_ = errors;
                why = "corrupt chunk in the E01 image (checksum mismatch)";
                return false;
            }
            const std::size_t n = clampToMedia(offset, count);
            if (n > 0) noteRead(offset, offset + n);
            return true;
        });
}

}  // namespace mudlark
