#include "disk/vhd_read_seek.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/bytes.h"
#include "disk/file_read_seek.h"
#include "fs/common/text.h"

namespace mudlark {

namespace {

constexpr std::size_t kBitmapSlots = 64;
constexpr std::uint32_t kUnallocated = 0xFFFFFFFFu;

// The one's complement of the byte sum, the checksum field (4 bytes at `at`) counted as 0.
bool checksumOk(const std::uint8_t* p, std::size_t n, std::size_t at) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < n; ++i)
        if (i < at || i >= at + 4) sum += p[i];
    return ~sum == be32(p + at);
}

bool footerOk(const std::uint8_t* f) {
    return std::memcmp(f, "conectix", 8) == 0 && checksumOk(f, 512, 64);
}

// The parent's name in a dynamic header: UTF-16BE, up to 256 characters, as UTF-8.
std::string parentName(const std::uint8_t* h) {
    std::u16string units;
    for (int i = 0; i < 256; ++i) {
        const char16_t c = char16_t(be16(h + 64 + 2 * i));
        if (c == 0) break;
        units += c;
    }
    return utf16ToUtf8(units);
}

}  // namespace

VhdReadSeek::~VhdReadSeek() {
    close();
}

void VhdReadSeek::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    fileSize_ = 0;
    fixed_ = false;
    blockBytes_ = bitmapBytes_ = 0;
    bat_.clear();
    bitmaps_.clear();
    noCopy_ = false;
    resetState();
}

std::string VhdReadSeek::cutShort(const std::string& what, std::uint64_t at) const {
    return cutShortText("VHD", what, at);
}

bool VhdReadSeek::open(std::string path) {
    close();
    openError_.clear();
    auto fail = [&](const std::string& why) {
        close();
        return openFailed(path, why);
    };
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0) {
        openErrno_ = errno;
        return fail(std::strerror(errno));
    }
    fileSize_ = std::uint64_t(st.st_size);
    // The footer: the file's last 512 bytes (511 in some older images), or, when the file
    // was cut short, the copy a dynamic disk keeps at its start.
    std::uint8_t f[512] = {};
    bool found = false;
    for (std::uint64_t back : {512u, 511u}) {
        if (fileSize_ < back) continue;
        std::memset(f, 0, sizeof f);
        if (preadAll(fd_, f, back, fileSize_ - back) == std::int64_t(back) && footerOk(f)) {
            found = true;
            break;
        }
    }
    if (!found && (preadAll(fd_, f, 512, 0) != 512 || !footerOk(f) || be32(f + 60) == 2))
        return fail("not a readable VHD/VHDX image (no valid footer)");
    const std::uint32_t diskType = be32(f + 60);
    const std::uint64_t media = be64(f + 48);
    if (diskType != 2 && diskType != 3 && diskType != 4)
        return fail("not a readable VHD/VHDX image (disk type " + std::to_string(diskType) + ")");
    fixed_ = diskType == 2;
    if (fixed_) {
        if (media > fileSize_) return fail(cutShort("the end of the disk", media));
    } else {
        const std::uint64_t headerAt = be64(f + 16);
        std::uint8_t h[1024];
        if (headerAt > fileSize_ || fileSize_ - headerAt < sizeof h)
            return fail(cutShort("the dynamic disk header", headerAt));
        if (preadAll(fd_, h, sizeof h, headerAt) != std::int64_t(sizeof h) ||
            std::memcmp(h, "cxsparse", 8) != 0 || !checksumOk(h, sizeof h, 36))
            return fail("not a readable VHD/VHDX image (damaged dynamic disk header)");
        if (diskType == 4)
            return fail("a differencing VHD holds only the changes to its parent image (" +
                        parentName(h) + "): open the parent, or merge the two first");
        const std::uint64_t tableAt = be64(h + 16);
        const std::uint32_t entries = be32(h + 28);
        blockBytes_ = be32(h + 32);
        if (blockBytes_ < 4096 || blockBytes_ > (256u << 20) || (blockBytes_ & (blockBytes_ - 1)))
            return fail("not a readable VHD/VHDX image (block size " + std::to_string(blockBytes_) +
                        ")");
        const std::uint64_t needed = media / blockBytes_ + (media % blockBytes_ ? 1 : 0);
        if (needed > entries)
            return fail("not a readable VHD/VHDX image (the block table covers " +
                        std::to_string(std::uint64_t(entries) * blockBytes_) + " of " +
                        std::to_string(media) + " bytes)");
        if (tableAt > fileSize_ || needed * 4 > fileSize_ - tableAt)
            return fail(cutShort("the block allocation table", tableAt));
        std::vector<std::uint8_t> raw(std::size_t(needed * 4));
        if (preadAll(fd_, raw.data(), raw.size(), tableAt) != std::int64_t(raw.size()))
            return fail(cutShort("the block allocation table", tableAt));
        bat_.resize(std::size_t(needed));
        for (std::size_t i = 0; i < bat_.size(); ++i) bat_[i] = be32(&raw[4 * i]);
        // One bit per sector, in whole sectors.
        bitmapBytes_ = ((blockBytes_ / 512 / 8) + 511) / 512 * 512;
        bitmaps_.reset(kBitmapSlots);
    }
    size_ = media;
    sectorBytes_ = 512;
    open_ = true;
    info_.container = "VHD";
    info_.mediaSize = size_;
    info_.sectorBytes = sectorBytes_;
    info_.files = {path};
    info_.details.emplace_back("Disk type", fixed_ ? "fixed" : "dynamic");
    info_.details.emplace_back("Format version", std::to_string(be32(f + 12) >> 16) + "." +
                                                     std::to_string(be32(f + 12) & 0xFFFF));
    if (!found) info_.details.emplace_back("Footer", "missing at the end: the copy at the start");
    return true;
}

bool VhdReadSeek::mapAt(std::uint64_t offset, Piece& out, std::string& why) const {
    out = {};
    if (fixed_) {
        out = {true, offset, size_ - offset};
        return true;
    }
    const std::uint64_t block = offset / blockBytes_;
    const std::uint64_t within = offset % blockBytes_;
    out.length = blockBytes_ - within;
    const std::uint32_t entry = bat_[std::size_t(block)];
    if (entry == kUnallocated) return true;  // never written: zeros
    const std::uint64_t bitmapAt = std::uint64_t(entry) * 512;
    const std::uint64_t dataAt = bitmapAt + bitmapBytes_;
    if (dataAt > fileSize_) {
        why = cutShort("the block of byte " + std::to_string(offset) + " of the disk", bitmapAt);
        return false;
    }
    std::lock_guard<std::mutex> hold(lock_);
    const std::vector<std::uint8_t>* bits = bitmaps_.find(block);
    if (!bits)
        bits = bitmaps_.add(block, [&](std::vector<std::uint8_t>& b) {
            b.resize(bitmapBytes_);
            const std::int64_t n = preadAll(fd_, b.data(), bitmapBytes_, bitmapAt);
            if (n == std::int64_t(bitmapBytes_)) return true;
            why = n < 0 ? "VHD read failed: " + std::string(std::strerror(errno))
                        : cutShort("a sector bitmap", bitmapAt);
            return false;
        });
    if (!bits) return false;
    // The run of sectors from here whose bits agree: data (1) or zeros (0).
    const auto bit = [&](std::uint64_t sector) {
        return ((*bits)[std::size_t(sector / 8)] >> (7 - sector % 8)) & 1;
    };
    const std::uint64_t first = within / 512, sectors = blockBytes_ / 512;
    const int value = bit(first);
    std::uint64_t end = first + 1;
    while (end < sectors && bit(end) == value) ++end;
    out.length = end * 512 - within;
    out.data = value == 1;
    out.host = dataAt + within;
    return true;
}

std::int64_t VhdReadSeek::readDirect(std::uint64_t offset, void* destination, std::size_t count,
                                     std::string* error) const {
    return readMapped(offset, destination, count, error, fd_,
                      [&](std::uint8_t* d, std::size_t want, std::string& why) {
                          return readBytes(offset, d, want, why);
                      });
}

bool VhdReadSeek::readBytes(std::uint64_t offset, std::uint8_t* d, std::size_t want,
                            std::string& why) const {
    std::size_t got = 0;
    while (got < want) {
        const std::uint64_t pos = offset + got;
        Piece p;
        if (!mapAt(pos, p, why)) return false;
        const std::size_t n = std::size_t(std::min<std::uint64_t>(p.length, want - got));
        if (!p.data) {
            std::memset(d + got, 0, n);
        } else {
            if (!readFileBytes(fd_, d + got, n, p.host, pos, "VHD", why)) return false;
        }
        got += n;
    }
    return true;
}

std::int64_t VhdReadSeek::copyTo(int outFd, std::int64_t offset, std::uint64_t count) {
    if (fd_ < 0 || noCopy_ || offset < 0) return -1;
    const std::uint64_t want = clampToMedia(std::uint64_t(offset), std::size_t(count));
    if (want == 0) return 0;
    // The longest run of data lying one after another in the file.
    std::uint64_t host = 0, run = 0;
    std::string why;
    while (run < want) {
        Piece p;
        if (!mapAt(std::uint64_t(offset) + run, p, why) || !p.data) break;
        if (run == 0)
            host = p.host;
        else if (p.host != host + run)
            break;
        run += std::min(p.length, want - run);
    }
    if (run == 0) return 0;
    // Never past the file's end: a cut-short image copies what it holds, then the read that
    // follows fails with its reason.
    run = host >= fileSize_ ? 0 : std::min(run, fileSize_ - host);
    if (run == 0) return 0;
    const std::int64_t n = kernelCopy(fd_, host, outFd, run);
    if (n < 0) noCopy_ = true;  // file systems the kernel cannot copy between
    return n;
}

}  // namespace mudlark
