#include "disk/qcow_read_seek.h"

#include <fcntl.h>
#include <libqcow.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>

#include "disk/file_read_seek.h"

namespace mudlark {

namespace {

std::string errorText(libqcow_error_t*& e) {
    return libyalErrorText(e, libqcow_error_sprint, libqcow_error_free);
}

libqcow_file_t* file(std::intptr_t* h) {
    return reinterpret_cast<libqcow_file_t*>(h);
}

std::uint64_t be64(const std::uint8_t* p) {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
    return v;
}
std::uint32_t be32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

// Bits 9-55 of L1 and L2 entries: a file offset.
constexpr std::uint64_t kOffsetMask = 0x00fffffffffffe00ull;
constexpr std::uint64_t kCompressedFlag = 1ull << 62;
// Incompatible feature bits read here: dirty (0), corrupt (1), compression type (3).
constexpr std::uint64_t kMappedFeatures = 0x1 | 0x2 | 0x8;
constexpr std::size_t kL2Slots = 32;

// pread until `n` bytes arrived: the bytes read (fewer only at the end of the file), -1 on
// an error (errno set).
std::int64_t preadAll(int fd, std::uint8_t* d, std::size_t n, std::uint64_t at) {
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r = ::pread(fd, d + got, n - got, off_t(at + got));
        if (r < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (r == 0) break;
        got += std::size_t(r);
    }
    return std::int64_t(got);
}

std::string cutShort(const std::string& what, std::uint64_t at) {
    return "the QCOW2 image is cut short: " + what + " at byte " + std::to_string(at) +
           " of the file lies past its end";
}

// One raw-deflate stream for all the compressed clusters of a read.
struct Inflater {
    z_stream z{};
    bool ready = false;
    ~Inflater() {
        if (ready) inflateEnd(&z);
    }
    bool inflateAll(const std::uint8_t* in, std::size_t inLen, std::uint8_t* out,
                    std::size_t outLen) {
        if (!ready) {
            if (inflateInit2(&z, -15) != Z_OK) return false;
            ready = true;
        } else if (inflateReset(&z) != Z_OK) {
            return false;
        }
        z.next_in = const_cast<Bytef*>(in);
        z.avail_in = uInt(inLen);
        z.next_out = out;
        z.avail_out = uInt(outLen);
        const int rc = inflate(&z, Z_FINISH);
        // The compressed bytes are padded to whole sectors: the stream may end early in them.
        return z.avail_out == 0 && (rc == Z_STREAM_END || rc == Z_OK || rc == Z_BUF_ERROR);
    }
};

// Reads and inflates the compressed cluster of `bytes` bytes at file offset `host` into
// `out` (one cluster). `packed` and `inflater` are reused from cluster to cluster.
bool inflateCluster(int fd, std::uint64_t host, std::uint64_t bytes, std::size_t clusterBytes,
                    std::vector<std::uint8_t>& packed, Inflater& inflater,
                    std::vector<std::uint8_t>& out, std::string& why) {
    packed.resize(std::size_t(bytes));
    out.resize(clusterBytes);
    const std::int64_t n = preadAll(fd, packed.data(), packed.size(), host);
    if (n < 0) {
        why = "cannot read a compressed cluster of the QCOW2 image: " +
              std::string(std::strerror(errno));
        return false;
    }
    if (!inflater.inflateAll(packed.data(), std::size_t(n), out.data(), clusterBytes)) {
        why = "a compressed cluster of the QCOW2 image at byte " + std::to_string(host) +
              " of the file is damaged or cut short";
        return false;
    }
    return true;
}

}  // namespace

QcowReadSeek::~QcowReadSeek() {
    close();
}

void QcowReadSeek::close() {
    releaseLibyalHandle<libqcow_file_t>(handle_, libqcow_file_close, libqcow_file_free);
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    fileSize_ = 0;
    l1_.clear();
    l2Cache_.clear();
    l2Next_ = 0;
    noCopy_ = false;
    resetState();
}

bool QcowReadSeek::open(std::string path) {
    close();
    openError_.clear();
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
        openErrno_ = errno;
        return openFailed(path, std::strerror(errno));
    }
    struct stat st {};
    if (::fstat(fd_, &st) != 0) st.st_size = 0;
    fileSize_ = std::uint64_t(st.st_size);
    std::uint8_t header[112] = {};
    const std::int64_t got = preadAll(fd_, header, sizeof header, 0);
    const std::uint32_t version = got >= 72 ? be32(header + 4) : 0;
    bool mapped =
        got >= 72 && std::memcmp(header, "QFI\xfb", 4) == 0 && (version == 2 || version == 3);
    if (mapped && version == 3) {
        const std::uint64_t incompatible = be64(header + 72);
        const std::uint32_t headerLength = got >= 104 ? be32(header + 100) : 0;
        const std::uint8_t compression = headerLength > 104 && got > 104 ? header[104] : 0;
        mapped = headerLength >= 104 && (incompatible & ~kMappedFeatures) == 0 && compression == 0;
    }
    if (mapped) return openMapped(path, header, std::size_t(got));
    ::close(fd_);
    fd_ = -1;
    return openLibrary(path);
}

bool QcowReadSeek::openMapped(const std::string& path, const std::uint8_t* h, std::size_t) {
    version_ = be32(h + 4);
    const std::uint64_t backingOffset = be64(h + 8);
    const std::uint32_t backingLength = be32(h + 16);
    clusterBits_ = be32(h + 20);
    const std::uint64_t media = be64(h + 24);
    const std::uint32_t encryption = be32(h + 32);
    const std::uint32_t l1Entries = be32(h + 36);
    const std::uint64_t l1Offset = be64(h + 40);
    const std::uint32_t snapshots = be32(h + 60);
    auto fail = [&](const std::string& why) {
        close();
        return openFailed(path, why);
    };
    if (clusterBits_ < 9 || clusterBits_ > 21)
        return fail("not a readable QCOW image (cluster size 2^" + std::to_string(clusterBits_) +
                    " out of range)");
    if (encryption != 0) return fail("the QCOW image is encrypted");
    if (backingOffset != 0 && backingLength != 0) {
        std::string name(std::min<std::uint32_t>(backingLength, 1023), '\0');
        const std::int64_t n = backingOffset < fileSize_
                                   ? preadAll(fd_, reinterpret_cast<std::uint8_t*>(name.data()),
                                              name.size(), backingOffset)
                                   : 0;
        name.resize(std::size_t(std::max<std::int64_t>(n, 0)));
        return fail("the QCOW image holds only the changes to its backing image (" + name +
                    "): open the backing image, or convert the two into one");
    }
    // One L1 entry covers an L2 table's worth of clusters.
    const std::uint64_t clusterBytes = 1ull << clusterBits_;
    const std::uint64_t perL1 = clusterBytes * (clusterBytes / 8);
    if (std::uint64_t(l1Entries) < media / perL1 + (media % perL1 ? 1 : 0))
        return fail("not a readable QCOW image (its L1 table does not cover the disk)");
    const std::uint64_t l1Bytes = std::uint64_t(l1Entries) * 8;
    if (l1Offset > fileSize_ || l1Bytes > fileSize_ - l1Offset)
        return fail(cutShort("the L1 table", l1Offset));
    std::vector<std::uint8_t> raw(l1Bytes);
    if (preadAll(fd_, raw.data(), raw.size(), l1Offset) != std::int64_t(raw.size()))
        return fail("cannot read the L1 table: " + std::string(std::strerror(errno)));
    l1_.resize(l1Entries);
    for (std::size_t i = 0; i < l1_.size(); ++i) l1_[i] = be64(raw.data() + i * 8);
    l2Cache_.assign(kL2Slots, {});

    size_ = media;
    open_ = true;
    info_.container = "QCOW2";
    info_.mediaSize = size_;
    info_.files = {path};
    info_.details.emplace_back("Format version", std::to_string(version_));
    if (snapshots > 0)
        info_.details.emplace_back("Snapshots",
                                   std::to_string(snapshots) + " (the current state is read)");
    return true;
}

bool QcowReadSeek::openLibrary(const std::string& path) {
    libqcow_error_t* err = nullptr;
    libqcow_file_t* f = nullptr;
    if (libqcow_file_initialize(&f, &err) != 1) return openFailed(path, errorText(err));
    handle_ = reinterpret_cast<std::intptr_t*>(f);
    if (libqcow_file_open(f, path.c_str(), LIBQCOW_OPEN_READ, &err) != 1) {
        std::string why = errorText(err);
        close();
        return openFailed(path, "not a readable QCOW image (" + why + ")");
    }
    std::uint32_t encryption = LIBQCOW_ENCRYPTION_METHOD_NONE;
    libqcow_file_get_encryption_method(f, &encryption, nullptr);
    if (encryption != LIBQCOW_ENCRYPTION_METHOD_NONE) {
        close();
        return openFailed(path, "the QCOW image is encrypted");
    }
    std::uint8_t backing[1024] = {};
    if (libqcow_file_get_utf8_backing_filename(f, backing, sizeof backing, nullptr) == 1 &&
        backing[0]) {
        close();
        return openFailed(path, std::string("the QCOW image holds only the changes to its backing "
                                            "image (") +
                                    reinterpret_cast<const char*>(backing) +
                                    "): open the backing image, or convert the two into one");
    }
    size64_t media = 0;
    if (libqcow_file_get_media_size(f, &media, &err) != 1) {
        std::string why = errorText(err);
        close();
        return openFailed(path, why);
    }
    size_ = media;
    open_ = true;
    info_.container = "QCOW2";
    info_.mediaSize = size_;
    info_.files = {path};
    std::uint32_t version = 0;
    if (libqcow_file_get_format_version(f, &version, nullptr) == 1) {
        if (version == 1) info_.container = "QCOW";
        info_.details.emplace_back("Format version", std::to_string(version));
    }
    int snapshots = 0;
    if (libqcow_file_get_number_of_snapshots(f, &snapshots, nullptr) == 1 && snapshots > 0)
        info_.details.emplace_back("Snapshots",
                                   std::to_string(snapshots) + " (the current state is read)");
    return true;
}

bool QcowReadSeek::mapCluster(std::uint64_t index, Cluster& out, std::string& why) const {
    out = {};
    const std::uint64_t clusterBytes = 1ull << clusterBits_;
    const std::uint64_t l1Index = index >> (clusterBits_ - 3);
    if (l1Index >= l1_.size()) return true;  // past the L1 table: never written, zeros
    const std::uint64_t l2Offset = l1_[l1Index] & kOffsetMask;
    if (l2Offset == 0) return true;
    if (l2Offset & (clusterBytes - 1)) {
        why = "the QCOW2 image is damaged: an L2 table offset (" + std::to_string(l2Offset) +
              ") is not on a cluster boundary";
        return false;
    }
    if (l2Offset > fileSize_ || clusterBytes > fileSize_ - l2Offset) {
        why = cutShort("an L2 table", l2Offset);
        return false;
    }
    std::uint64_t entry = 0;
    {
        std::lock_guard<std::mutex> hold(lock_);
        L2Slot* slot = nullptr;
        for (auto& s : l2Cache_)
            if (s.offset == l2Offset) {
                slot = &s;
                break;
            }
        if (!slot) {
            slot = &l2Cache_[l2Next_];
            l2Next_ = (l2Next_ + 1) % l2Cache_.size();
            slot->offset = 0;
            slot->entries.resize(clusterBytes / 8);
            auto* bytes = reinterpret_cast<std::uint8_t*>(slot->entries.data());
            if (preadAll(fd_, bytes, clusterBytes, l2Offset) != std::int64_t(clusterBytes)) {
                why = "cannot read an L2 table of the QCOW2 image: " +
                      std::string(std::strerror(errno));
                return false;
            }
            for (auto& e : slot->entries) e = be64(reinterpret_cast<std::uint8_t*>(&e));
            slot->offset = l2Offset;
        }
        entry = slot->entries[index & (clusterBytes / 8 - 1)];
    }
    if (entry & kCompressedFlag) {
        // Bits 0..x-1 the file offset, x..61 the count of further 512-byte sectors.
        const std::uint32_t x = 62 - (clusterBits_ - 8);
        out.kind = Cluster::Compressed;
        out.host = entry & ((1ull << x) - 1);
        const std::uint64_t sectors = ((entry >> x) & ((1ull << (clusterBits_ - 8)) - 1)) + 1;
        out.bytes = sectors * 512 - (out.host & 511);
        if (out.host >= fileSize_) {
            why = cutShort("a compressed cluster", out.host);
            return false;
        }
        out.bytes = std::min(out.bytes, fileSize_ - out.host);  // the last one may end early
        return true;
    }
    const std::uint64_t host = entry & kOffsetMask;
    if ((version_ >= 3 && (entry & 1)) || host == 0) return true;  // reads as zeros
    if (host & (clusterBytes - 1)) {
        why = "the QCOW2 image is damaged: a cluster offset (" + std::to_string(host) +
              ") is not on a cluster boundary";
        return false;
    }
    out.kind = Cluster::Plain;
    out.host = host;
    return true;
}

bool QcowReadSeek::plainRun(std::uint64_t offset, std::uint64_t count, std::uint64_t& host,
                            std::uint64_t& length, std::string& why) const {
    const std::uint64_t clusterBytes = 1ull << clusterBits_;
    host = length = 0;
    while (length < count) {
        const std::uint64_t pos = offset + length;
        Cluster c;
        if (!mapCluster(pos >> clusterBits_, c, why)) {
            if (length == 0) return false;
            why.clear();  // the run ends here; the next read reports it
            break;
        }
        if (c.kind != Cluster::Plain) break;
        const std::uint64_t within = pos & (clusterBytes - 1);
        if (length == 0)
            host = c.host + within;
        else if (c.host + within != host + length)
            break;
        length += std::min(clusterBytes - within, count - length);
    }
    return true;
}

std::int64_t QcowReadSeek::readDirect(std::uint64_t offset, void* destination, std::size_t count,
                                      std::string* error) const {
    if (handle_)
        return readLocked(offset, destination, count, error,
                          [&](std::uint8_t* d, std::size_t n, std::uint64_t at, std::string& why) {
                              libqcow_error_t* err = nullptr;
                              const ssize_t got = libqcow_file_read_buffer_at_offset(
                                  file(handle_), d, n, off64_t(at), &err);
                              if (got < 0) why = "QCOW read failed: " + errorText(err);
                              return std::int64_t(got);
                          });
    std::string why;
    auto failed = [&] {
        if (error) *error = why;
        return std::int64_t(-1);
    };
    if (!open_ || fd_ < 0) {
        why = "the source is not open";
        return failed();
    }
    const std::uint64_t clusterBytes = 1ull << clusterBits_;
    const std::size_t want = clampToMedia(offset, count);
    auto* d = static_cast<std::uint8_t*>(destination);
    std::vector<std::uint8_t> inflated, packed;  // the last compressed cluster, decoded
    Inflater inflater;
    std::uint64_t inflatedHost = UINT64_MAX;
    std::size_t got = 0;
    while (got < want) {
        const std::uint64_t pos = offset + got;
        std::uint64_t host = 0, run = 0;
        if (!plainRun(pos, want - got, host, run, why)) return failed();
        if (run > 0) {
            const std::int64_t n = preadAll(fd_, d + got, std::size_t(run), host);
            if (n < 0) {
                why = "QCOW2 read failed: " + std::string(std::strerror(errno));
                return failed();
            }
            if (std::uint64_t(n) < run) {
                why = cutShort(
                    "the data of byte " + std::to_string(pos + std::uint64_t(n)) + " of the disk",
                    host + std::uint64_t(n));
                return failed();
            }
            got += std::size_t(run);
            continue;
        }
        Cluster c;
        if (!mapCluster(pos >> clusterBits_, c, why)) return failed();
        const std::uint64_t within = pos & (clusterBytes - 1);
        const std::size_t n =
            std::size_t(std::min<std::uint64_t>(clusterBytes - within, want - got));
        if (c.kind == Cluster::Zero) {
            std::memset(d + got, 0, n);
        } else {
            if (c.host != inflatedHost) {
                inflatedHost = UINT64_MAX;
                if (!inflateCluster(fd_, c.host, c.bytes, std::size_t(clusterBytes), packed,
                                    inflater, inflated, why))
                    return failed();
                inflatedHost = c.host;
            }
            std::memcpy(d + got, inflated.data() + within, n);
        }
        got += n;
    }
    return std::int64_t(got);
}

std::int64_t QcowReadSeek::copyTo(int outFd, std::int64_t offset, std::uint64_t count) {
    if (handle_ || fd_ < 0 || noCopy_ || offset < 0) return -1;
    const std::uint64_t want = clampToMedia(std::uint64_t(offset), std::size_t(count));
    std::uint64_t host = 0, run = 0;
    std::string why;
    if (want == 0 || !plainRun(std::uint64_t(offset), want, host, run, why) || run == 0) return 0;
    const std::int64_t n = kernelCopy(fd_, host, outFd, run);
    if (n < 0) noCopy_ = true;  // file systems the kernel cannot copy between
    return n;
}

}  // namespace mudlark
