#include "disk/ewf_read_seek.h"

#include <libewf.h>
#include <zlib.h>

#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>

#include "base/bytes.h"

namespace mudlark {

namespace {

std::string errorText(libewf_error_t*& e) {
    return libyalErrorText(e, libewf_error_sprint, libewf_error_free);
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

// A second thread with a libewf handle of its own: a large read is cut in two at a chunk
// border and both halves are decoded at once, one on the caller's thread and one here. The
// caller holds the reader's lock, so one job at a time.
class EwfReadSeek::Helper {
  public:
    explicit Helper(libewf_handle_t* handle) : handle_(handle) {
        worker_ = std::thread([this] { run(); });
    }
    ~Helper() {
        {
            std::lock_guard<std::mutex> hold(m_);
            stop_ = true;
        }
        cv_.notify_all();
        worker_.join();
        libewf_handle_close(handle_, nullptr);
        libewf_handle_free(&handle_, nullptr);
    }

    void start(std::uint8_t* d, std::size_t n, std::uint64_t at) {
        {
            std::lock_guard<std::mutex> hold(m_);
            d_ = d;
            n_ = n;
            at_ = at;
            pending_ = true;
            done_ = false;
        }
        cv_.notify_all();
    }

    // Waits for the job: the bytes read, or -1 with `why`.
    std::int64_t finish(std::string& why) {
        std::unique_lock<std::mutex> lk(m_);
        cv_.wait(lk, [&] { return done_; });
        if (result_ < 0) why = why_;
        return result_;
    }

  private:
    void run() {
        std::unique_lock<std::mutex> lk(m_);
        for (;;) {
            cv_.wait(lk, [&] { return stop_ || pending_; });
            if (stop_) return;
            pending_ = false;
            std::uint8_t* d = d_;
            const std::size_t n = n_;
            const std::uint64_t at = at_;
            lk.unlock();
            std::string why;
            const std::int64_t got = readAll(d, n, at, why);
            lk.lock();
            result_ = got;
            why_ = why;
            done_ = true;
            cv_.notify_all();
        }
    }

    std::int64_t readAll(std::uint8_t* d, std::size_t n, std::uint64_t at, std::string& why) {
        std::size_t got = 0;
        while (got < n) {
            libewf_error_t* err = nullptr;
            const ssize_t r =
                libewf_handle_read_random(handle_, d + got, n - got, off64_t(at + got), &err);
            if (r < 0) {
                why = "E01 read failed: " + errorText(err);
                return -1;
            }
            if (r == 0) break;
            got += std::size_t(r);
        }
        std::uint32_t errors = 0;
        if (libewf_handle_get_number_of_checksum_errors(handle_, &errors, nullptr) == 1 &&
            errors > checksumErrors_) {
            checksumErrors_ = errors;
            why = "corrupt chunk in the E01 image (checksum mismatch)";
            return -1;
        }
        return std::int64_t(got);
    }

    libewf_handle_t* handle_;
    std::mutex m_;
    std::condition_variable cv_;
    std::uint8_t* d_ = nullptr;
    std::size_t n_ = 0;
    std::uint64_t at_ = 0;
    bool pending_ = false, done_ = false, stop_ = false;
    std::int64_t result_ = 0;
    std::string why_;
    std::uint32_t checksumErrors_ = 0;
    std::thread worker_;
};

std::int64_t EwfReadSeek::readSplit(std::uint8_t* d, std::size_t n, std::uint64_t at,
                                    std::string& why) const {
    auto readMain = [&](std::uint8_t* p, std::size_t len, std::uint64_t from) {
        libewf_error_t* err = nullptr;
        const ssize_t got = libewf_handle_read_random(handle_, p, len, off64_t(from), &err);
        if (got < 0) why = "E01 read failed: " + errorText(err);
        return std::int64_t(got);
    };
    const std::uint64_t chunk = chunkBytes_;
    if (n < 4 * chunk) return readMain(d, n, at);
    // Large reads: after 16 of them (more than a listing makes), a helper with a second
    // handle on the same segments.
    if (!helper_ && !helperFailed_ && ++largeReads_ >= 16) {
        std::vector<char*> names;
        for (const auto& f : files_) names.push_back(const_cast<char*>(f.c_str()));
        libewf_handle_t* h = nullptr;
        if (libewf_handle_initialize(&h, nullptr) == 1 &&
            libewf_handle_open(h, names.data(), int(names.size()), LIBEWF_OPEN_READ, nullptr) ==
                1) {
            helper_ = std::make_unique<Helper>(h);
        } else {
            if (h) libewf_handle_free(&h, nullptr);
            helperFailed_ = true;
        }
    }
    if (!helper_) return readMain(d, n, at);
    const std::uint64_t mid = (at + n / 2) / chunk * chunk;
    if (mid <= at) return readMain(d, n, at);
    const std::size_t head = std::size_t(mid - at);
    helper_->start(d + head, n - head, mid);
    std::size_t got = 0;
    std::int64_t r = 0;
    while (got < head && (r = readMain(d + got, head - got, at + got)) > 0) got += std::size_t(r);
    std::string helperWhy;
    const std::int64_t tail = helper_->finish(helperWhy);  // always: it writes into d
    if (r < 0) return -1;
    if (tail < 0) {
        why = helperWhy;
        return -1;
    }
    return got < head ? std::int64_t(got) : std::int64_t(got) + tail;
}

EwfReadSeek::EwfReadSeek(bool mapDirectly) : mapDirectly_(mapDirectly) {}

EwfReadSeek::~EwfReadSeek() {
    close();
}

void EwfReadSeek::close() {
    image_.reset();
    helper_.reset();
    helperFailed_ = false;
    largeReads_ = 0;
    chunkBytes_ = 32768;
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
    info_.container = "E01";
    info_.files = files;
    // An E01 set this reader can map itself is read without libewf.
    if (mapDirectly_ && (image_ = Ewf1Image::open(files))) {
        libewf_glob_free(names, count, nullptr);
        size_ = image_->mediaSize();
        sectorBytes_ = image_->sectorBytes();
        chunkBytes_ = image_->chunkBytes();
        open_ = true;
        info_.mediaSize = size_;
        info_.sectorBytes = sectorBytes_;
        info_.details = image_->details();
        return true;
    }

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
    std::uint32_t chunk = 0;
    if (libewf_handle_get_chunk_size(handle_, &chunk, nullptr) == 1 && chunk >= 512)
        chunkBytes_ = chunk;

    info_.mediaSize = size_;
    info_.sectorBytes = sectorBytes_;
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
        info_.details.emplace_back("MD5", hexText(digest, 16));
    if (libewf_handle_get_sha1_hash(handle_, digest, 20, nullptr) == 1)
        info_.details.emplace_back("SHA1", hexText(digest, 20));
    std::uint32_t errors = 0;
    if (libewf_handle_get_number_of_acquiry_errors(handle_, &errors, nullptr) == 1 && errors)
        info_.details.emplace_back("Acquiry errors", std::to_string(errors));
    return true;
}

std::int64_t EwfReadSeek::readDirect(std::uint64_t offset, void* destination, std::size_t count,
                                     std::string* error) const {
    if (image_) {
        std::string why;
        const std::int64_t got = image_->read(offset, static_cast<std::uint8_t*>(destination),
                                              clampToMedia(offset, count), why);
        if (got < 0 && error) *error = why;
        return got;
    }
    return readLocked(
        offset, destination, count, error,
        [&](std::uint8_t* d, std::size_t n, std::uint64_t at, std::string& why) {
            return readSplit(d, n, at, why);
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
            return true;
        });
}

}  // namespace mudlark
