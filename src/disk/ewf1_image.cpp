#include "disk/ewf1_image.h"

#include <fcntl.h>
#include <libdeflate.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "base/bytes.h"
#include "disk/file_read_seek.h"
#include "fs/common/text.h"

namespace mudlark {

namespace {

constexpr std::size_t kDescriptor = 76;   // section descriptor
constexpr std::size_t kTableHeader = 24;  // entry count, padding, base offset, padding, Adler-32
constexpr std::size_t kVolume = 1052;     // "volume"/"disk" data of E01 and its kin
// The largest chunk acquisition tools write (32768 sectors of 512 bytes); larger ones go to
// libewf.
constexpr std::uint32_t kMaxChunkBytes = 16u << 20;
constexpr std::size_t kCachedTables = 8;
constexpr std::size_t kChunksPerLocate = 256;
// A damaged table's entry that cannot be right (see decodeTable).
constexpr std::uint64_t kBadEntry = ~0ull;
// Entries per preadv: two iovecs per chunk (its bytes, its checksum).
constexpr std::size_t kRunChunks = 512;

std::uint32_t adler(const void* p, std::size_t n) {
    return libdeflate_adler32(1, p, n);
}

std::atomic<std::uint64_t> nextGeneration{1};

// Per thread: a decompressor, a buffer for stored bytes, and the chunks last decoded whole.
// Small reads (a file of a few KiB, the file record read before it) come back to the same
// chunks again and again; a few MiB of them per thread decode each chunk once.
struct ThreadState {
    struct Slot {
        std::uint64_t generation = 0;  // 0: empty
        std::uint64_t chunk = 0;
    };
    libdeflate_decompressor* inflater = nullptr;
    std::vector<std::uint8_t> stored;
    std::vector<Slot> slots;
    std::unique_ptr<std::uint8_t[]> data;  // slots.size() chunks of `slotBytes`, touched as used
    std::size_t slotBytes = 0;
    ThreadState() = default;
    ThreadState(const ThreadState&) = delete;
    ThreadState& operator=(const ThreadState&) = delete;
    ~ThreadState() {
        if (inflater) libdeflate_free_decompressor(inflater);
    }
    libdeflate_decompressor* decompressor() {
        if (!inflater) inflater = libdeflate_alloc_decompressor();
        return inflater;
    }
    // The slot for `chunk` of an image with chunks of `chunkBytes` (4 bytes more are kept
    // for a plain chunk's checksum).
    std::size_t slotFor(std::uint64_t chunk, std::uint32_t chunkBytes) {
        const std::size_t bytes = std::size_t(chunkBytes) + 4;
        if (bytes != slotBytes) {
            slotBytes = bytes;
            slots.assign(std::clamp<std::size_t>((4u << 20) / bytes, 2, 128), Slot{});
            data.reset(new std::uint8_t[slots.size() * bytes]);
        }
        return std::size_t((chunk * 0x9E3779B97F4A7C15ull) >> 32) % slots.size();
    }
    std::uint8_t* slotData(std::size_t slot) { return data.get() + slot * slotBytes; }
};

ThreadState& threadState() {
    thread_local ThreadState state;
    return state;
}

// Inflates a zlib stream of unknown length, up to `limit` bytes of output.
bool inflateText(const std::vector<std::uint8_t>& in, std::size_t limit,
                 std::vector<std::uint8_t>& out) {
    libdeflate_decompressor* d = threadState().decompressor();
    if (!d) return false;
    for (std::size_t cap = std::max<std::size_t>(4096, in.size() * 4);; cap *= 2) {
        cap = std::min(cap, limit);
        out.resize(cap);
        std::size_t actual = 0;
        const auto r =
            libdeflate_zlib_decompress(d, in.data(), in.size(), out.data(), cap, &actual);
        if (r == LIBDEFLATE_SUCCESS) {
            out.resize(actual);
            return true;
        }
        if (r != LIBDEFLATE_INSUFFICIENT_SPACE || cap >= limit) return false;
    }
}

// "header2" text is UTF-16LE (with a byte-order mark), "header" text single bytes (read as
// Latin-1): both to UTF-8.
std::string headerText(const std::vector<std::uint8_t>& b, bool utf16) {
    if (utf16) {
        const std::size_t skip = (b.size() >= 2 && b[0] == 0xFF && b[1] == 0xFE) ? 2 : 0;
        return utf16leToUtf8(b.data() + skip, (b.size() - skip) / 2);
    }
    std::string s;
    for (std::uint8_t c : b) appendUtf8(s, c);
    return s;
}

std::vector<std::string> splitOn(const std::string& s, char sep) {
    std::vector<std::string> parts;
    std::size_t from = 0;
    for (;;) {
        const std::size_t at = s.find(sep, from);
        std::string part = s.substr(from, at == std::string::npos ? std::string::npos : at - from);
        if (!part.empty() && part.back() == '\r') part.pop_back();
        parts.push_back(std::move(part));
        if (at == std::string::npos) return parts;
        from = at + 1;
    }
}

// A header date: "2026 12 13 3 47 57" (local time) or seconds since 1970, as ctime writes
// dates ("Sun Dec 13 03:47:57 2026"). Anything else is shown as it stands.
std::string headerDate(const std::string& v) {
    std::tm tm{};
    std::time_t t = 0;
    int y, mo, d, h, mi, s;
    char tail;
    if (std::sscanf(v.c_str(), "%d %d %d %d %d %d%c", &y, &mo, &d, &h, &mi, &s, &tail) == 6) {
        tm.tm_year = y - 1900;
        tm.tm_mon = mo - 1;
        tm.tm_mday = d;
        tm.tm_hour = h;
        tm.tm_min = mi;
        tm.tm_sec = s;
        tm.tm_isdst = -1;
        t = std::mktime(&tm);
        if (t == std::time_t(-1)) return v;
    } else if (!v.empty() && v.size() <= 12 &&
               std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        t = std::time_t(std::stoll(v));
    } else {
        return v;
    }
    if (!localtime_r(&t, &tm)) return v;
    char buf[64];
    if (std::strftime(buf, sizeof buf, "%a %b %e %H:%M:%S %Y", &tm) == 0) return v;
    return buf;
}

bool allZero(const std::uint8_t* p, std::size_t n) {
    return std::all_of(p, p + n, [](std::uint8_t b) { return b == 0; });
}

}  // namespace

std::string hexText(const std::uint8_t* p, std::size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

Ewf1Image::~Ewf1Image() {
    for (auto& s : segments_)
        if (s.fd >= 0) ::close(s.fd);
}

bool Ewf1Image::readSection(const Segment& s, std::uint64_t at, std::uint64_t size,
                            std::vector<std::uint8_t>& out) const {
    out.resize(std::size_t(size));
    return preadAll(s.fd, out.data(), out.size(), at) == std::int64_t(size);
}

bool Ewf1Image::walkSegment(std::size_t index, std::vector<std::uint64_t>& tableSections,
                            std::vector<std::uint64_t>& mirrorSections, bool& last) {
    Segment& seg = segments_[index];
    std::uint8_t head[13];
    if (preadAll(seg.fd, head, sizeof head, 0) != std::int64_t(sizeof head) ||
        std::memcmp(head, "EVF\x09\x0d\x0a\xff\x00", 8) != 0 || head[8] != 1 ||
        std::size_t(head[9] | head[10] << 8) != index + 1)
        return false;
    std::uint64_t off = sizeof head;
    // The chain only moves forward, so it has at most size / 76 links.
    for (std::uint64_t step = 0; step <= seg.size / kDescriptor; ++step) {
        std::uint8_t d[kDescriptor];
        if (off + kDescriptor > seg.size ||
            preadAll(seg.fd, d, sizeof d, off) != std::int64_t(sizeof d) ||
            adler(d, 72) != le32(d + 72))
            return false;
        seg.sections.push_back(off);
        const std::string type(reinterpret_cast<const char*>(d), strnlen((const char*)d, 16));
        if (type == "done" || type == "next") {
            last = type == "done";
            seg.sections.push_back(seg.size);
            return true;
        }
        const std::uint64_t next = le64(d + 16), size = le64(d + 24);
        if (next <= off || next > seg.size || size < kDescriptor || size > seg.size - off)
            return false;
        const std::uint64_t data = off + kDescriptor, dataSize = size - kDescriptor;
        if (type == "table")
            tableSections.push_back(off);
        else if (type == "table2")
            mirrorSections.push_back(off);
        else if (type == "header2" && index == 0)
            header2_.emplace_back(std::uint32_t(index), off);
        else if (type == "header" && index == 0)
            header_.emplace_back(std::uint32_t(index), off);
        else if (type == "hash")
            hash_.emplace_back(std::uint32_t(index), off);
        else if (type == "digest")
            digest_.emplace_back(std::uint32_t(index), off);
        else if (type == "error2")
            error2_.emplace_back(std::uint32_t(index), off);
        else if (type == "volume" || type == "disk") {
            // Only the E01 form (1052 bytes); the short SMART form is left to libewf.
            std::vector<std::uint8_t> v;
            if (index != 0 || dataSize < kVolume || !readSection(seg, data, kVolume, v) ||
                adler(v.data(), kVolume - 4) != le32(v.data() + kVolume - 4))
                return false;
            const std::uint32_t sectorsPerChunk = le32(&v[8]), bps = le32(&v[12]);
            const std::uint64_t sectors = le64(&v[16]);
            if (bps < 512 || bps > 4096 || (bps & (bps - 1)) || sectorsPerChunk == 0 ||
                std::uint64_t(sectorsPerChunk) * bps > kMaxChunkBytes ||
                sectors > (1ull << 50) / bps)
                return false;
            sectorBytes_ = bps;
            chunkBytes_ = sectorsPerChunk * bps;
            mediaSize_ = sectors * bps;
            chunkCount_ = (mediaSize_ + chunkBytes_ - 1) / chunkBytes_;
            if (le32(&v[4]) != chunkCount_) return false;
        }
        off = next;
    }
    return false;
}

std::unique_ptr<Ewf1Image> Ewf1Image::open(const std::vector<std::string>& files) {
    if (files.empty() || files.size() > 65535) return nullptr;
    std::unique_ptr<Ewf1Image> img(new Ewf1Image());
    img->segments_.resize(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        Segment& s = img->segments_[i];
        s.name = std::filesystem::path(files[i]).filename().string();
        s.fd = ::open(files[i].c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st {};
        if (s.fd < 0 || ::fstat(s.fd, &st) != 0) return nullptr;
        s.size = std::uint64_t(st.st_size);
    }
    std::uint64_t chunks = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        std::vector<std::uint64_t> tables, mirrors;
        bool last = false;
        if (!img->walkSegment(i, tables, mirrors, last)) return nullptr;
        // Every segment but the last says "next"; the last says "done".
        if (last != (i + 1 == files.size())) return nullptr;
        if (i == 0 && img->chunkCount_ == 0) return nullptr;  // no volume section
        const Segment& seg = img->segments_[i];
        for (std::size_t k = 0; k < tables.size(); ++k) {
            std::uint8_t h[kTableHeader];
            const std::uint64_t at = tables[k] + kDescriptor;
            if (preadAll(seg.fd, h, sizeof h, at) != std::int64_t(sizeof h) ||
                adler(h, 20) != le32(h + 20))
                return nullptr;
            Table t;
            t.segment = std::uint32_t(i);
            t.count = le32(h);
            t.base = le64(h + 8);
            t.entriesAt = at + kTableHeader;
            t.firstChunk = chunks;
            // The entries and their checksum lie inside the table's section.
            const auto next = std::upper_bound(seg.sections.begin(), seg.sections.end(), tables[k]);
            if (t.count == 0 || t.count > img->chunkCount_ - std::min(chunks, img->chunkCount_) ||
                next == seg.sections.end() || t.entriesAt + std::uint64_t(t.count) * 4 + 4 > *next)
                return nullptr;
            // Its "table2" copy follows it, before the next table.
            const std::uint64_t limit = k + 1 < tables.size() ? tables[k + 1] : seg.size;
            for (std::uint64_t m : mirrors) {
                if (m <= tables[k] || m >= limit) continue;
                std::uint8_t mh[kTableHeader];
                const auto mnext = std::upper_bound(seg.sections.begin(), seg.sections.end(), m);
                if (preadAll(seg.fd, mh, sizeof mh, m + kDescriptor) == std::int64_t(sizeof mh) &&
                    std::memcmp(mh, h, sizeof h) == 0 && mnext != seg.sections.end() &&
                    m + kDescriptor + kTableHeader + std::uint64_t(t.count) * 4 + 4 <= *mnext)
                    t.mirrorAt = m + kDescriptor + kTableHeader;
                break;
            }
            chunks += t.count;
            img->tables_.push_back(t);
        }
    }
    if (chunks != img->chunkCount_) return nullptr;
    // Every table once now, so a set this reader cannot serve is known before it is used;
    // the last ones decoded stay in the cache for the first reads.
    img->cache_.reset(kCachedTables);
    for (std::size_t i = 0; i < img->tables_.size(); ++i) {
        Table& t = img->tables_[i];
        const auto* starts = img->cache_.add(
            i, [&](std::vector<std::uint64_t>& s) { return img->decodeTable(t, s); });
        if (!starts) return nullptr;
        t.end = starts->back();
    }
    img->generation_ = nextGeneration.fetch_add(1);
    img->readDetails();
    return img;
}

bool Ewf1Image::decodeTable(const Table& t, std::vector<std::uint64_t>& starts) const {
    const Segment& seg = segments_[t.segment];
    const std::uint64_t bytes = std::uint64_t(t.count) * 4 + 4;
    std::vector<std::uint8_t> raw;
    auto sound = [&](std::uint64_t at) {
        return at && readSection(seg, at, bytes, raw) &&
               adler(raw.data(), std::size_t(t.count) * 4) == le32(raw.data() + t.count * 4ull);
    };
    const bool trusted = sound(t.entriesAt) || sound(t.mirrorAt);
    if (!trusted && !readSection(seg, t.entriesAt, bytes, raw)) return false;
    starts.resize(std::size_t(t.count) + 1);
    const auto offsetOf = [&](std::uint32_t j) {
        return t.base + (le32(&raw[std::size_t(j) * 4]) & 0x7FFFFFFFu);
    };
    // The chunks lie in one section: the one holding the first chunk (or, in a damaged table,
    // the first entry that points inside the file).
    std::uint32_t first = 0;
    while (!trusted && first < t.count && (offsetOf(first) < 13 || offsetOf(first) >= seg.size))
        ++first;
    if (first == t.count) return false;
    const auto end = std::upper_bound(seg.sections.begin(), seg.sections.end(), offsetOf(first));
    if (end == seg.sections.end()) return false;
    std::uint64_t prev = 0;
    for (std::uint32_t j = 0; j < t.count; ++j) {
        const std::uint32_t e = le32(&raw[std::size_t(j) * 4]);
        const std::uint64_t at = offsetOf(j);
        // Offsets only move forward and stay in the section; a stored size of at most two
        // chunks bounds every read. A trusted table that breaks this is a layout left to
        // libewf; in a damaged one the entry alone is marked bad, and the chunks' own
        // checksums catch what else is wrong.
        const bool ok = at >= 13 && at < *end && (prev == 0 || at > prev) &&
                        (!trusted || prev == 0 || at - prev <= 2ull * chunkBytes_ + 1024);
        if (!ok) {
            if (trusted) return false;
            starts[j] = kBadEntry;
            continue;
        }
        starts[j] = at | std::uint64_t(e >> 31) << 63;
        prev = at;
    }
    if (trusted && *end - prev > 2ull * chunkBytes_ + 1024) return false;
    starts[t.count] = *end;
    return true;
}

bool Ewf1Image::locate(std::uint64_t chunk, ChunkRef* out, std::size_t max, std::size_t& got,
                       std::string& why) const {
    got = 0;
    auto it = std::upper_bound(tables_.begin(), tables_.end(), chunk,
                               [](std::uint64_t c, const Table& t) { return c < t.firstChunk; });
    if (it == tables_.begin()) return false;
    const std::size_t ti = std::size_t(it - tables_.begin() - 1);
    const Table& t = tables_[ti];
    std::lock_guard<std::mutex> hold(cacheLock_);
    const std::vector<std::uint64_t>* cached = cache_.find(ti);
    if (!cached)
        cached = cache_.add(ti, [&](std::vector<std::uint64_t>& s) {
            return decodeTable(t, s) && s.back() == t.end;
        });
    if (!cached) {
        why = "the chunk table of E01 segment " + segments_[t.segment].name +
              " is damaged (checksum mismatch)";
        return false;
    }
    const std::uint64_t mask = ~(1ull << 63);
    const auto& starts = *cached;
    for (std::size_t j = std::size_t(chunk - t.firstChunk); j < t.count && got < max; ++j, ++got) {
        ChunkRef& r = out[got];
        r.segment = t.segment;
        r.bad = starts[j] == kBadEntry;
        if (r.bad) continue;
        std::size_t next = j + 1;
        while (starts[next] == kBadEntry) ++next;  // starts.back() is never bad
        r.compressed = starts[j] >> 63;
        r.at = starts[j] & mask;
        r.stored = std::uint32_t(std::min<std::uint64_t>((starts[next] & mask) - r.at, UINT32_MAX));
    }
    return true;
}

std::size_t Ewf1Image::chunkLength(std::uint64_t chunk) const {
    return std::size_t(std::min<std::uint64_t>(chunkBytes_, mediaSize_ - chunk * chunkBytes_));
}

std::string Ewf1Image::ioError(const Segment& s, bool failed, std::uint64_t at) const {
    if (!failed)
        return "the E01 image is cut short: the chunk at byte " + std::to_string(at) +
               " of segment " + s.name + " lies past its end";
    return std::string("E01 read failed: ") + s.name + ": " + std::strerror(errno);
}

bool Ewf1Image::readChunk(std::uint64_t chunk, const ChunkRef& ref, std::size_t skip,
                          std::size_t want, std::uint8_t* dst, std::string& why) const {
    ThreadState& ts = threadState();
    const std::size_t length = chunkLength(chunk);
    const std::size_t slot = ts.slotFor(chunk, chunkBytes_);
    std::uint8_t* plain = ts.slotData(slot);
    if (ts.slots[slot].generation == generation_ && ts.slots[slot].chunk == chunk) {
        std::memcpy(dst, plain + skip, want);
        return true;
    }
    ts.slots[slot].generation = 0;
    const Segment& seg = segments_[ref.segment];
    if (ref.at > seg.size || ref.stored > seg.size - ref.at) {
        why = ioError(seg, false, ref.at);
        return false;
    }
    if (ref.bad) {
        why = "the chunk table of E01 segment " + seg.name + " is damaged: the chunk at byte " +
              std::to_string(chunk * chunkBytes_) + " of the disk has no sound entry";
        return false;
    }
    const auto corrupt = [&](const char* how) {
        why = "corrupt chunk in the E01 image at byte " + std::to_string(chunk * chunkBytes_) +
              " of the disk (" + how + ")";
        return false;
    };
    const bool whole = skip == 0 && want == length;
    if (ref.compressed) {
        if (ts.stored.size() < ref.stored) ts.stored.resize(ref.stored);
        const std::int64_t got = preadAll(seg.fd, ts.stored.data(), ref.stored, ref.at);
        if (got != std::int64_t(ref.stored)) {
            why = ioError(seg, got < 0, ref.at);
            return false;
        }
        libdeflate_decompressor* d = ts.decompressor();
        if (!d) {
            why = "out of memory";
            return false;
        }
        // Straight into the caller's buffer when the whole chunk is wanted; a chunk that
        // inflates to more than its share of the media (a padded last chunk) goes through
        // the thread's buffer.
        if (whole && libdeflate_zlib_decompress(d, ts.stored.data(), ref.stored, dst, length,
                                                nullptr) == LIBDEFLATE_SUCCESS)
            return true;
        std::size_t actual = 0;
        const auto r = libdeflate_zlib_decompress(d, ts.stored.data(), ref.stored, plain,
                                                  chunkBytes_, &actual);
        if (r != LIBDEFLATE_SUCCESS) return corrupt("it does not decompress");
        if (actual < length) return corrupt("it decompresses short");
    } else {
        if (ref.stored < length + 4 || ref.stored > chunkBytes_ + 4ull)
            return corrupt("its stored size does not match");
        const std::int64_t got = preadAll(seg.fd, plain, ref.stored, ref.at);
        if (got != std::int64_t(ref.stored)) {
            why = ioError(seg, got < 0, ref.at);
            return false;
        }
        const std::size_t data = ref.stored - 4;
        if (adler(plain, data) != le32(plain + data)) return corrupt("checksum mismatch");
    }
    ts.slots[slot] = {generation_, chunk};
    std::memcpy(dst, plain + skip, want);
    return true;
}

bool Ewf1Image::readPlainRun(std::uint64_t firstChunk, const ChunkRef* refs, std::size_t count,
                             std::uint8_t* dst, std::string& why) const {
    const Segment& seg = segments_[refs[0].segment];
    iovec iov[2 * kRunChunks];
    std::uint32_t sums[kRunChunks];
    std::size_t total = 0;
    for (std::size_t k = 0; k < count; ++k) {
        const std::size_t len = refs[k].stored - 4;
        iov[2 * k] = {dst + k * chunkBytes_, len};
        iov[2 * k + 1] = {&sums[k], 4};
        total += refs[k].stored;
    }
    std::size_t got = 0;
    for (;;) {
        const ssize_t r = ::preadv(seg.fd, iov, int(2 * count), off_t(refs[0].at));
        if (r < 0 && errno == EINTR) continue;
        if (r > 0) got = std::size_t(r);
        break;
    }
    if (got != total) {  // short or failed: chunk by chunk, which says where and why
        for (std::size_t k = 0; k < count; ++k)
            if (!readChunk(firstChunk + k, refs[k], 0, refs[k].stored - 4, dst + k * chunkBytes_,
                           why))
                return false;
        return true;
    }
    for (std::size_t k = 0; k < count; ++k) {
        std::uint8_t le[4];
        std::memcpy(le, &sums[k], 4);
        if (adler(dst + k * chunkBytes_, refs[k].stored - 4) != le32(le)) {
            why = "corrupt chunk in the E01 image at byte " +
                  std::to_string((firstChunk + k) * chunkBytes_) +
                  " of the disk (checksum mismatch)";
            return false;
        }
    }
    return true;
}

std::int64_t Ewf1Image::read(std::uint64_t offset, std::uint8_t* dst, std::size_t n,
                             std::string& why) const {
    n = std::size_t(std::min<std::uint64_t>(n, offset < mediaSize_ ? mediaSize_ - offset : 0));
    ChunkRef refs[kChunksPerLocate];
    std::size_t done = 0;
    while (done < n) {
        const std::uint64_t pos = offset + done;
        const std::uint64_t chunk = pos / chunkBytes_;
        const std::size_t wantChunks = std::min<std::size_t>(
            kChunksPerLocate, (pos % chunkBytes_ + (n - done) + chunkBytes_ - 1) / chunkBytes_);
        std::size_t have = 0;
        if (!locate(chunk, refs, wantChunks, have, why) || have == 0) {
            if (why.empty()) why = "the E01 image has no chunk for byte " + std::to_string(pos);
            return -1;
        }
        for (std::size_t k = 0; k < have && done < n;) {
            const std::uint64_t c = chunk + k;
            const std::size_t length = chunkLength(c);
            const std::size_t skip = std::size_t(offset + done - c * chunkBytes_);
            const std::size_t want = std::min(length - skip, n - done);
            const auto plainWhole = [&](std::size_t i) {
                return !refs[i].compressed && refs[i].stored == chunkLength(chunk + i) + 4;
            };
            if (skip == 0 && want == length && length == chunkBytes_ && plainWhole(k)) {
                // A run of whole plain chunks that lie one after another in the segment.
                std::size_t run = 1;
                while (k + run < have && run < kRunChunks && plainWhole(k + run) &&
                       chunkLength(c + run) == chunkBytes_ &&
                       (n - done) >= (run + 1) * std::size_t(chunkBytes_) &&
                       refs[k + run].segment == refs[k].segment &&
                       refs[k + run].at == refs[k + run - 1].at + refs[k + run - 1].stored)
                    ++run;
                if (!readPlainRun(c, refs + k, run, dst + done, why)) return -1;
                done += run * std::size_t(chunkBytes_);
                k += run;
                continue;
            }
            if (!readChunk(c, refs[k], skip, want, dst + done, why)) return -1;
            done += want;
            ++k;
        }
    }
    return std::int64_t(done);
}

void Ewf1Image::readDetails() {
    std::vector<std::uint8_t> raw, text;
    auto sectionData = [&](std::pair<std::uint32_t, std::uint64_t> where, std::uint64_t cap) {
        const Segment& s = segments_[where.first];
        std::uint8_t d[kDescriptor];
        if (preadAll(s.fd, d, sizeof d, where.second) != std::int64_t(sizeof d)) return false;
        const std::uint64_t size = le64(d + 24);
        if (size <= kDescriptor || size - kDescriptor > cap) return false;
        return readSection(s, where.second + kDescriptor, size - kDescriptor, raw);
    };
    // Case data: "header2" (UTF-16) holds more than "header"; the first sound one counts.
    std::vector<std::string> keys, values;
    auto parseHeader = [&](bool utf16) {
        const auto lines = splitOn(headerText(text, utf16), '\n');
        for (std::size_t i = 0; i + 2 < lines.size(); ++i)
            if (lines[i] == "main") {
                keys = splitOn(lines[i + 1], '\t');
                values = splitOn(lines[i + 2], '\t');
                return true;
            }
        return false;
    };
    bool haveHeader = false;
    for (const auto& h : header2_)
        if (!haveHeader && sectionData(h, 1u << 20) && inflateText(raw, 4u << 20, text))
            haveHeader = parseHeader(true);
    for (const auto& h : header_)
        if (!haveHeader && sectionData(h, 1u << 20) && inflateText(raw, 4u << 20, text))
            haveHeader = parseHeader(false);
    static const char* const kLabels[][2] = {
        {"c", "Case number"}, {"a", "Description"},
        {"e", "Examiner"},    {"n", "Evidence number"},
        {"t", "Notes"},       {"m", "Acquired"},
        {"u", "System date"}, {"av", "Software version"},
        {"md", "Model"},      {"sn", "Serial number"},
    };
    for (const auto& [key, label] : kLabels)
        for (std::size_t i = 0; i < keys.size() && i < values.size(); ++i)
            if (keys[i] == key && !values[i].empty())
                details_.emplace_back(
                    label, (keys[i] == "m" || keys[i] == "u") ? headerDate(values[i]) : values[i]);
    // Hashes: "digest" (MD5 and SHA1) or "hash" (MD5); zeros mean none was recorded.
    std::string md5, sha1;
    for (const auto& h : digest_)
        if (sectionData(h, 1024) && raw.size() >= 36) {
            if (!allZero(raw.data(), 16)) md5 = hexText(raw.data(), 16);
            if (!allZero(raw.data() + 16, 20)) sha1 = hexText(raw.data() + 16, 20);
        }
    for (const auto& h : hash_)
        if (md5.empty() && sectionData(h, 1024) && raw.size() >= 16 && !allZero(raw.data(), 16))
            md5 = hexText(raw.data(), 16);
    if (!md5.empty()) details_.emplace_back("MD5", md5);
    if (!sha1.empty()) details_.emplace_back("SHA1", sha1);
    // Acquisition errors: the entry count at the start of each "error2" section.
    std::uint64_t errors = 0;
    for (const auto& [segment, at] : error2_) {
        std::uint8_t count[4];
        if (preadAll(segments_[segment].fd, count, 4, at + kDescriptor) == 4) errors += le32(count);
    }
    if (errors) details_.emplace_back("Acquiry errors", std::to_string(errors));
}

}  // namespace mudlark
