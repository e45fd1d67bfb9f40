#include "disk/qcow_read_seek.h"

#include <fcntl.h>
#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/bytes.h"
#include "disk/file_read_seek.h"

namespace mudlark {

namespace {

// QCOW2: bits 9-55 of L1 and L2 entries are a file offset.
constexpr std::uint64_t kOffsetMask = 0x00fffffffffffe00ull;
constexpr std::uint64_t kCompressedFlag = 1ull << 62;
// QCOW version 1: bit 63 of an L2 entry marks a compressed cluster.
constexpr std::uint64_t kV1CompressedFlag = 1ull << 63;
// QCOW2 version 3 incompatible feature bits.
constexpr std::uint64_t kDirty = 0x1, kCorrupt = 0x2, kExternalData = 0x4, kCompressionType = 0x8,
                        kExtendedL2 = 0x10;
constexpr std::uint64_t kKnownFeatures =
    kDirty | kCorrupt | kExternalData | kCompressionType | kExtendedL2;
constexpr std::uint32_t kExternalDataExtension = 0x44415441;  // header extension "DATA"
constexpr std::size_t kL2Slots = 32;
// Decoded compressed clusters kept for the next reads (the small files of a save share them,
// and a save walk moves between folders whose files lie far apart): 4 MiB of them.
constexpr std::uint64_t kDecodedBytes = 4 << 20;

// The decoders of compressed clusters, one set per read (readDirect runs on many threads).
struct Decoders {
    libdeflate_decompressor* fast = nullptr;
    z_stream z{};
    bool zReady = false;
    ZSTD_DCtx* zstd = nullptr;
    ~Decoders() {
        if (fast) libdeflate_free_decompressor(fast);
        if (zReady) inflateEnd(&z);
        ZSTD_freeDCtx(zstd);
    }
    // Raw deflate into exactly `outLen` bytes: libdeflate for a whole stream, zlib for one
    // that fills the cluster without ending in the stored bytes (which qemu accepts too).
    bool inflateAll(const std::uint8_t* in, std::size_t inLen, std::uint8_t* out,
                    std::size_t outLen) {
        if (!fast) fast = libdeflate_alloc_decompressor();
        std::size_t used = 0;
        if (fast && libdeflate_deflate_decompress_ex(fast, in, inLen, out, outLen, &used,
                                                     nullptr) == LIBDEFLATE_SUCCESS)
            return true;
        if (!zReady) {
            if (inflateInit2(&z, -15) != Z_OK) return false;
            zReady = true;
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
    // One zstd frame into exactly `outLen` bytes: the output is bounded by the buffer, the
    // window (the memory the decoder may take) by `windowLog`, and the frame must end with
    // the cluster (bytes after it are sector padding or the next cluster).
    bool unzstdAll(const std::uint8_t* in, std::size_t inLen, std::uint8_t* out, std::size_t outLen,
                   int windowLog) {
        if (!zstd) {
            zstd = ZSTD_createDCtx();
            if (!zstd || ZSTD_isError(ZSTD_DCtx_setParameter(zstd, ZSTD_d_windowLogMax, windowLog)))
                return false;
        } else if (ZSTD_isError(ZSTD_DCtx_reset(zstd, ZSTD_reset_session_only))) {
            return false;
        }
        ZSTD_inBuffer src{in, inLen, 0};
        ZSTD_outBuffer dst{out, outLen, 0};
        std::size_t rc = 0;
        while (dst.pos < dst.size) {
            const std::size_t inBefore = src.pos, outBefore = dst.pos;
            rc = ZSTD_decompressStream(zstd, &dst, &src);
            if (ZSTD_isError(rc)) return false;
            if (src.pos == inBefore && dst.pos == outBefore) return false;  // input ran out
        }
        return rc == 0;
    }
};

}  // namespace

std::string QcowReadSeek::cutShort(const std::string& what, std::uint64_t at) const {
    return cutShortText(format_, what, at);
}

std::string QcowReadSeek::damaged(const std::string& what) const {
    return "the " + format_ + " image is damaged: " + what;
}

QcowReadSeek::~QcowReadSeek() {
    close();
}

void QcowReadSeek::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    fileSize_ = 0;
    format_ = "QCOW2";
    version_ = 0;
    extended_ = zstd_ = false;
    l1_.clear();
    l2Cache_.clear();
    decodedCache_.clear();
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
    const std::size_t have = std::size_t(std::max<std::int64_t>(got, 0));
    if (have < 8 || std::memcmp(header, "QFI\xfb", 4) != 0) {
        close();
        return openFailed(path, "not a readable QCOW image (no QCOW header)");
    }
    const std::uint32_t version = be32(header + 4);
    if (version == 1) return openV1(path, header, have);
    if (version == 2 || version == 3) return openV2(path, header, have);
    close();
    return openFailed(path, "not a readable QCOW image (format version " + std::to_string(version) +
                                " is not one this reader knows)");
}

bool QcowReadSeek::loadL1(const std::string& path, std::uint64_t at, std::uint64_t entries) {
    const std::uint64_t bytes = entries * 8;
    if (at > fileSize_ || bytes > fileSize_ - at) {
        const std::string why = cutShort("the L1 table", at);
        close();
        return openFailed(path, why);
    }
    std::vector<std::uint8_t> table(static_cast<std::size_t>(bytes));
    if (preadAll(fd_, table.data(), table.size(), at) != std::int64_t(table.size())) {
        const std::string why = "cannot read the L1 table: " + std::string(std::strerror(errno));
        close();
        return openFailed(path, why);
    }
    l1_.resize(std::size_t(entries));
    for (std::size_t i = 0; i < l1_.size(); ++i) l1_[i] = be64(table.data() + i * 8);
    l2Cache_.reset(kL2Slots);
    return true;
}

bool QcowReadSeek::openV1(const std::string& path, const std::uint8_t* h, std::size_t got) {
    format_ = "QCOW";
    auto fail = [&](const std::string& why) {
        close();
        return openFailed(path, why);
    };
    if (got < 48) return fail(cutShort("the header", 0));
    version_ = 1;
    const std::uint64_t backingOffset = be64(h + 8);
    const std::uint32_t backingLength = be32(h + 16);
    const std::uint64_t media = be64(h + 24);
    clusterBits_ = h[32];
    l2Bits_ = h[33];
    const std::uint32_t encryption = be32(h + 36);
    const std::uint64_t l1Offset = be64(h + 40);
    if (clusterBits_ < 9 || clusterBits_ > 16 || l2Bits_ < 6 || l2Bits_ > 13)
        return fail("not a readable QCOW image (cluster size 2^" + std::to_string(clusterBits_) +
                    " or L2 table size 2^" + std::to_string(l2Bits_) + " out of range)");
    if (encryption != 0) return fail("the QCOW image is encrypted");
    if (backingOffset != 0 && backingLength != 0)
        return fail(backedImageText(backingOffset, backingLength));
    l2Bytes_ = 8ull << l2Bits_;
    // One L1 entry covers an L2 table's worth of clusters.
    const std::uint32_t shift = clusterBits_ + l2Bits_;
    const std::uint64_t l1Entries = (media >> shift) + ((media & ((1ull << shift) - 1)) ? 1 : 0);
    if (!loadL1(path, l1Offset, l1Entries)) return false;

    size_ = media;
    open_ = true;
    info_.container = "QCOW";
    info_.mediaSize = size_;
    info_.files = {path};
    info_.details.emplace_back("Format version", "1");
    info_.details.emplace_back("Cluster size", std::to_string(1ull << clusterBits_) + " bytes");
    return true;
}

std::string QcowReadSeek::backedImageText(std::uint64_t offset, std::uint32_t length) const {
    std::string name(std::min<std::uint32_t>(length, 1023), '\0');
    const std::int64_t n = offset < fileSize_ ? preadAll(fd_, name.data(), name.size(), offset) : 0;
    name.resize(std::size_t(std::max<std::int64_t>(n, 0)));
    return "the QCOW image holds only the changes to its backing image (" + name +
           "): open the backing image, or convert the two into one";
}

bool QcowReadSeek::openV2(const std::string& path, const std::uint8_t* h, std::size_t got) {
    auto fail = [&](const std::string& why) {
        close();
        return openFailed(path, why);
    };
    if (got < 72) return fail(cutShort("the header", 0));
    version_ = be32(h + 4);
    const std::uint64_t backingOffset = be64(h + 8);
    const std::uint32_t backingLength = be32(h + 16);
    clusterBits_ = be32(h + 20);
    const std::uint64_t media = be64(h + 24);
    const std::uint32_t encryption = be32(h + 32);
    const std::uint32_t l1Entries = be32(h + 36);
    const std::uint64_t l1Offset = be64(h + 40);
    const std::uint32_t snapshots = be32(h + 60);
    std::uint64_t features = 0;
    std::uint32_t headerLength = 72;
    std::uint8_t compression = 0;
    if (version_ == 3) {
        if (got < 104) return fail(cutShort("the header", 0));
        features = be64(h + 72);
        headerLength = be32(h + 100);
        if (headerLength < 104)
            return fail("not a readable QCOW image (header length " + std::to_string(headerLength) +
                        ")");
        if (headerLength > 104 && got > 104) compression = h[104];
    }
    if (clusterBits_ < 9 || clusterBits_ > 21)
        return fail("not a readable QCOW image (cluster size 2^" + std::to_string(clusterBits_) +
                    " out of range)");
    if (features & ~kKnownFeatures) {
        char bits[32];
        std::snprintf(bits, sizeof bits, "0x%llx",
                      static_cast<unsigned long long>(features & ~kKnownFeatures));
        return fail(std::string("not a readable QCOW image (it uses features this reader does "
                                "not know: incompatible feature bits ") +
                    bits + ")");
    }
    if (encryption != 0) return fail("the QCOW image is encrypted");
    if (backingOffset != 0 && backingLength != 0)
        return fail(backedImageText(backingOffset, backingLength));
    if (features & kExternalData) {
        // The data file's name is a header extension in the first cluster, after the header.
        std::string name;
        const std::uint64_t end = std::min<std::uint64_t>(1ull << clusterBits_, fileSize_);
        if (headerLength < end) {
            std::vector<std::uint8_t> ext(std::size_t(end - headerLength));
            const std::int64_t n = preadAll(fd_, ext.data(), ext.size(), headerLength);
            const std::size_t have = std::size_t(std::max<std::int64_t>(n, 0));
            for (std::size_t at = 0; at + 8 <= have;) {  // each step moves on 8 bytes or more
                const std::uint32_t type = be32(ext.data() + at);
                const std::uint32_t len = be32(ext.data() + at + 4);
                if (type == 0 || len > have - at - 8) break;
                if (type == kExternalDataExtension) {
                    name.assign(reinterpret_cast<const char*>(ext.data() + at + 8),
                                std::min<std::uint32_t>(len, 1023));
                    break;
                }
                at += 8 + ((std::size_t(len) + 7) & ~std::size_t(7));
            }
        }
        return fail("the QCOW2 image keeps its data in a separate file" +
                    (name.empty() ? std::string() : " (" + name + ")") +
                    ", which this reader does not follow: open that file as a raw image");
    }
    if (features & kCompressionType) {
        if (compression > 1)
            return fail("not a readable QCOW image (compression type " +
                        std::to_string(compression) + " is not one this reader knows)");
        zstd_ = compression == 1;
    }
    extended_ = (features & kExtendedL2) != 0;
    if (extended_ && clusterBits_ < 14)
        return fail("not a readable QCOW image (extended L2 entries with a cluster size of 2^" +
                    std::to_string(clusterBits_) + ")");
    l2Bytes_ = 1ull << clusterBits_;
    l2Bits_ = clusterBits_ - (extended_ ? 4 : 3);
    const std::uint64_t perL1 = 1ull << (clusterBits_ + l2Bits_);
    if (std::uint64_t(l1Entries) < media / perL1 + (media % perL1 ? 1 : 0))
        return fail("not a readable QCOW image (its L1 table does not cover the disk)");
    if (!loadL1(path, l1Offset, l1Entries)) return false;

    size_ = media;
    open_ = true;
    info_.container = "QCOW2";
    info_.mediaSize = size_;
    info_.files = {path};
    info_.details.emplace_back("Format version", std::to_string(version_));
    info_.details.emplace_back("Cluster size", std::to_string(1ull << clusterBits_) + " bytes");
    info_.details.emplace_back("Compression", zstd_ ? "zstd" : "zlib");
    if (extended_) info_.details.emplace_back("Extended L2 entries", "yes (32 subclusters)");
    if (features & kCorrupt)
        info_.details.emplace_back("Marked corrupt", "yes (the tables are read as they stand)");
    if (snapshots > 0)
        info_.details.emplace_back("Snapshots",
                                   std::to_string(snapshots) + " (the current state is read)");
    return true;
}

bool QcowReadSeek::l2Entry(std::uint64_t index, std::uint64_t& entry, std::uint64_t& bitmap,
                           std::string& why) const {
    entry = bitmap = 0;
    const std::uint64_t l1Index = index >> l2Bits_;
    if (l1Index >= l1_.size()) return true;  // past the L1 table: never written, zeros
    const std::uint64_t l2Offset = version_ == 1 ? l1_[l1Index] : l1_[l1Index] & kOffsetMask;
    if (l2Offset == 0) return true;
    if (version_ >= 2 && (l2Offset & (l2Bytes_ - 1))) {
        why = damaged("an L2 table offset (" + std::to_string(l2Offset) +
                      ") is not on a cluster boundary");
        return false;
    }
    if (l2Offset > fileSize_ || l2Bytes_ > fileSize_ - l2Offset) {
        why = cutShort("an L2 table", l2Offset);
        return false;
    }
    const std::size_t slotIndex = std::size_t(index & ((1ull << l2Bits_) - 1))
                                  << (extended_ ? 1 : 0);
    std::lock_guard<std::mutex> hold(lock_);
    const std::vector<std::uint64_t>* entries = l2Cache_.find(l2Offset);
    if (!entries)
        entries = l2Cache_.add(l2Offset, [&](std::vector<std::uint64_t>& table) {
            table.resize(std::size_t(l2Bytes_ / 8));
            auto* bytes = reinterpret_cast<std::uint8_t*>(table.data());
            const std::int64_t n = preadAll(fd_, bytes, std::size_t(l2Bytes_), l2Offset);
            if (n != std::int64_t(l2Bytes_)) {
                why = n < 0 ? "cannot read an L2 table of the " + format_ +
                                  " image: " + std::string(std::strerror(errno))
                            : cutShort("an L2 table", l2Offset);
                return false;
            }
            for (auto& e : table) e = be64(reinterpret_cast<std::uint8_t*>(&e));
            return true;
        });
    if (!entries) return false;
    entry = (*entries)[slotIndex];
    if (extended_) bitmap = (*entries)[slotIndex + 1];
    return true;
}

bool QcowReadSeek::mapAt(std::uint64_t offset, Piece& out, std::string& why) const {
    const std::uint64_t clusterBytes = 1ull << clusterBits_;
    const std::uint64_t index = offset >> clusterBits_;
    const std::uint64_t within = offset & (clusterBytes - 1);
    out = {};
    out.length = clusterBytes - within;
    std::uint64_t entry = 0, bitmap = 0;
    if (!l2Entry(index, entry, bitmap, why)) return false;

    auto plain = [&](std::uint64_t host) {
        if (host >= fileSize_) {
            why = cutShort("the data of byte " + std::to_string(offset) + " of the disk", host);
            return false;
        }
        out.kind = Piece::Plain;
        out.host = host + within;
        return true;
    };
    auto compressed = [&](std::uint64_t host, std::uint64_t bytes) {
        if (host >= fileSize_) {
            why = cutShort("a compressed cluster", host);
            return false;
        }
        if (bytes == 0) {
            why = damaged("a compressed cluster at byte " + std::to_string(host) +
                          " of the file has no length");
            return false;
        }
        out.kind = Piece::Compressed;
        out.host = host;
        out.bytes = std::min(bytes, fileSize_ - host);  // the last one may end early
        return true;
    };
    if (version_ == 1) {
        if (entry & kV1CompressedFlag) {
            // Bits 0..x-1 the file offset, x..62 the compressed length in bytes.
            const std::uint32_t x = 63 - clusterBits_;
            return compressed(entry & ((1ull << x) - 1), (entry >> x) & (clusterBytes - 1));
        }
        if (entry == 0) return true;
        return plain(entry);
    }
    if (entry & kCompressedFlag) {
        // Bits 0..x-1 the file offset, x..61 the count of further 512-byte sectors.
        const std::uint32_t x = 62 - (clusterBits_ - 8);
        const std::uint64_t host = entry & ((1ull << x) - 1);
        const std::uint64_t sectors = ((entry >> x) & ((1ull << (clusterBits_ - 8)) - 1)) + 1;
        return compressed(host, sectors * 512 - (host & 511));
    }
    const std::uint64_t host = entry & kOffsetMask;
    auto checkAligned = [&] {
        if (host & (clusterBytes - 1)) {
            why = damaged("a cluster offset (" + std::to_string(host) +
                          ") is not on a cluster boundary");
            return false;
        }
        return true;
    };
    if (!extended_) {
        if ((version_ >= 3 && (entry & 1)) || host == 0) return true;  // reads as zeros
        return checkAligned() && plain(host);
    }
    // Extended entries: bits 0-31 of the bitmap say which subclusters are allocated, bits
    // 32-63 which read as zeros; unallocated ones read as zeros too (there is no backing
    // image). A subcluster both allocated and zero, or allocated with no cluster, is damage.
    const std::uint32_t allocated = std::uint32_t(bitmap);
    const std::uint32_t zeros = std::uint32_t(bitmap >> 32);
    if ((allocated & zeros) || (allocated && host == 0)) {
        why = damaged("the subcluster bitmap of disk cluster " + std::to_string(index) +
                      " is invalid");
        return false;
    }
    if (allocated && !checkAligned()) return false;
    const std::uint32_t subBits = clusterBits_ - 5;
    const std::uint32_t sub = std::uint32_t(within >> subBits);
    const bool isAllocated = (allocated >> sub) & 1;
    std::uint32_t end = sub + 1;
    while (end < 32 && bool((allocated >> end) & 1) == isAllocated) ++end;
    out.length = (std::uint64_t(end) << subBits) - within;
    return !isAllocated || plain(host);
}

bool QcowReadSeek::plainRun(std::uint64_t offset, std::uint64_t count, std::uint64_t& host,
                            std::uint64_t& length, std::string& why) const {
    host = length = 0;
    while (length < count) {
        Piece p;
        if (!mapAt(offset + length, p, why)) {
            if (length == 0) return false;
            why.clear();  // the run ends here; the next read reports it
            break;
        }
        if (p.kind != Piece::Plain) break;
        if (length == 0)
            host = p.host;
        else if (p.host != host + length)
            break;
        length += std::min(p.length, count - length);
    }
    return true;
}

bool QcowReadSeek::takeDecoded(std::uint64_t host, std::vector<std::uint8_t>& out) const {
    std::lock_guard<std::mutex> hold(lock_);
    const std::vector<std::uint8_t>* kept = decodedCache_.find(host);
    if (kept) out = *kept;
    return kept != nullptr;
}

void QcowReadSeek::keepDecoded(std::uint64_t host, const std::vector<std::uint8_t>& bytes) const {
    std::lock_guard<std::mutex> hold(lock_);
    if (decodedCache_.empty())
        decodedCache_.reset(std::size_t(std::max<std::uint64_t>(kDecodedBytes >> clusterBits_, 2)));
    decodedCache_.add(host, [&](std::vector<std::uint8_t>& v) {
        v = bytes;
        return true;
    });
}

std::int64_t QcowReadSeek::readDirect(std::uint64_t offset, void* destination, std::size_t count,
                                      std::string* error) const {
    return readMapped(offset, destination, count, error, fd_,
                      [&](std::uint8_t* d, std::size_t want, std::string& why) {
                          return readBytes(offset, d, want, why);
                      });
}

bool QcowReadSeek::readBytes(std::uint64_t offset, std::uint8_t* d, std::size_t want,
                             std::string& why) const {
    const std::uint64_t clusterBytes = 1ull << clusterBits_;
    std::vector<std::uint8_t> decoded, packed;  // the last compressed cluster, decoded
    Decoders decoders;
    std::uint64_t decodedHost = UINT64_MAX;
    std::size_t got = 0;
    while (got < want) {
        const std::uint64_t pos = offset + got;
        std::uint64_t host = 0, run = 0;
        if (!plainRun(pos, want - got, host, run, why)) return false;
        if (run > 0) {
            if (!readFileBytes(fd_, d + got, std::size_t(run), host, pos, format_, why))
                return false;
            got += std::size_t(run);
            continue;
        }
        Piece p;
        if (!mapAt(pos, p, why)) return false;
        const std::size_t n = std::size_t(std::min<std::uint64_t>(p.length, want - got));
        if (p.kind == Piece::Zero) {
            std::memset(d + got, 0, n);
        } else {
            if (p.host != decodedHost && takeDecoded(p.host, decoded)) {
                decodedHost = p.host;
            } else if (p.host != decodedHost) {
                decodedHost = UINT64_MAX;
                packed.resize(std::size_t(p.bytes));
                decoded.resize(std::size_t(clusterBytes));
                const std::int64_t r = preadAll(fd_, packed.data(), packed.size(), p.host);
                if (r < 0) {
                    why = "cannot read a compressed cluster of the " + format_ +
                          " image: " + std::string(std::strerror(errno));
                    return false;
                }
                const bool ok =
                    zstd_ ? decoders.unzstdAll(packed.data(), std::size_t(r), decoded.data(),
                                               decoded.size(), int(std::max(clusterBits_ + 1, 20u)))
                          : decoders.inflateAll(packed.data(), std::size_t(r), decoded.data(),
                                                decoded.size());
                if (!ok) {
                    why = "a compressed cluster of the " + format_ + " image at byte " +
                          std::to_string(p.host) + " of the file is damaged or cut short";
                    return false;
                }
                decodedHost = p.host;
                keepDecoded(p.host, decoded);
            }
            std::memcpy(d + got, decoded.data() + (pos & (clusterBytes - 1)), n);
        }
        got += n;
    }
    return true;
}

std::int64_t QcowReadSeek::copyTo(int outFd, std::int64_t offset, std::uint64_t count) {
    if (fd_ < 0 || noCopy_ || offset < 0) return -1;
    const std::uint64_t want = clampToMedia(std::uint64_t(offset), std::size_t(count));
    std::uint64_t host = 0, run = 0;
    std::string why;
    if (want == 0 || !plainRun(std::uint64_t(offset), want, host, run, why) || run == 0) return 0;
    const std::int64_t n = kernelCopy(fd_, host, outFd, run);
    if (n < 0) noCopy_ = true;  // file systems the kernel cannot copy between
    return n;
}

}  // namespace mudlark
