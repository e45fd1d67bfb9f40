// Image containers read through openSource: every container made from one raw disk image by
// ewfacquire, qemu-img and split gives the raw image's bytes; damaged and incomplete sets are
// refused with their reason, or fail the reads they cannot serve, never hand out wrong bytes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "disk/ewf_read_seek.h"
#include "disk/open_source.h"
#include "disk/volume_view.h"
#include "support/fixtures.h"

namespace {

namespace fs = std::filesystem;
using mudlark::OpenedSource;
using mudlark::openSource;
using mudlark::test::fixtureImage;
using mudlark::test::haveTool;
using mudlark::test::TempDir;

std::vector<char> slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(f), {});
}

class Containers : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!haveTool("ewfacquire") || !haveTool("qemu-img") || !haveTool("mcopy"))
            GTEST_SKIP() << "needs ewfacquire (ewf-tools), qemu-img (qemu-utils) and mtools";
        raw = fixtureImage("containers_disk.sh", "containers_disk.img");
        ASSERT_FALSE(raw.empty());
        dir = fixtureImage("containers.sh", "containers", {raw});
        ASSERT_FALSE(dir.empty());
        rawBytes = slurp(raw);
    }
    std::string raw, dir;
    std::vector<char> rawBytes;
};

// Reads the whole source in 1 MiB blocks plus reads that straddle piece and chunk borders.
// Every read either fails with a reason or returns exactly the raw image's bytes (and zeros
// past the raw image's end, where a VHD rounds its size up). Returns the failed reads.
int compareWithRaw(const mudlark::readWriteInterface& r, const std::vector<char>& raw,
                   std::string* firstError = nullptr) {
    int failures = 0;
    std::vector<char> buf;
    auto check = [&](std::uint64_t off, std::size_t n) {
        buf.assign(n, '\x5a');
        std::string why;
        const std::int64_t got = r.readDirect(off, buf.data(), n, &why);
        if (got < 0) {
            EXPECT_FALSE(why.empty()) << "failed read without a reason at " << off;
            if (firstError && firstError->empty()) *firstError = why;
            ++failures;
            return;
        }
        const std::uint64_t expect =
            std::min<std::uint64_t>(n, r.sizeBytes() - std::min(off, r.sizeBytes()));
        ASSERT_EQ(std::uint64_t(got), expect) << "short read at " << off;
        for (std::size_t i = 0; i < std::size_t(got); ++i) {
            const char want = off + i < raw.size() ? raw[off + i] : 0;
            if (buf[i] != want) {
                ADD_FAILURE() << "wrong byte at " << off + i;
                return;
            }
        }
    };
    for (std::uint64_t off = 0; off < r.sizeBytes(); off += 1 << 20) check(off, 1 << 20);
    for (std::uint64_t edge : {16ull << 20, 32ull << 20, 1ull << 20})  // split pieces, segments
        check(edge - 777, 4096);
    check(r.sizeBytes() - 100, 4096);  // runs past the end: a short read
    return failures;
}

TEST_F(Containers, EveryContainerGivesTheRawBytes) {
    struct Case {
        const char* file;
        const char* container;
    } cases[] = {
        {"disk.E01", "E01"},       {"disk.E02", "E01"},       {"best.E01", "E01"},
        {"old.E01", "E01"},        {"smart.s01", "E01"},      {"dynamic.vhd", "VHD"},
        {"fixed.vhd", "VHD"},      {"disk.vhdx", "VHDX"},     {"disk.vmdk", "VMDK"},
        {"stream.vmdk", "VMDK"},   {"split.vmdk", "VMDK"},    {"split-s001.vmdk", "VMDK"},
        {"disk.qcow2", "QCOW2"},   {"packed.qcow2", "QCOW2"}, {"v1.qcow", "QCOW"},
        {"v1packed.qcow", "QCOW"}, {"sub.qcow2", "QCOW2"},    {"subpacked.qcow2", "QCOW2"},
        {"zstd.qcow2", "QCOW2"},   {"disk.003", "split raw"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        OpenedSource s = openSource(dir + "/" + c.file);
        ASSERT_TRUE(s.reader) << s.error;
        EXPECT_EQ(s.info.container, c.container);
        EXPECT_GE(s.info.mediaSize, rawBytes.size());
        EXPECT_EQ(s.reader->sizeBytes(), s.info.mediaSize);
        EXPECT_EQ(compareWithRaw(*s.reader, rawBytes), 0);
        // The classic seek/read pair over the same bytes, relative to baseOffset.
        char sector[512];
        s.reader->baseOffset = 2048 * 512;
        ASSERT_TRUE(s.reader->seek(0, 0));
        ASSERT_TRUE(s.reader->read(sector, sizeof sector));
        EXPECT_EQ(std::memcmp(sector, rawBytes.data() + 2048 * 512, sizeof sector), 0);
    }
    OpenedSource plain = openSource(raw);
    ASSERT_TRUE(plain.reader);
    EXPECT_EQ(plain.info.container, "raw");
}

// The libraries' handles are not thread-safe: readers guard them, so views on several
// threads (a scan and a preview, a parallel save) read the right bytes at once.
TEST_F(Containers, ReadsFromSeveralThreadsAtOnce) {
    for (const char* file : {"disk.E01", "smart.s01", "packed.qcow2", "zstd.qcow2", "v1packed.qcow",
                             "sub.qcow2", "dynamic.vhd", "stream.vmdk", "disk.vhdx", "disk.001"}) {
        SCOPED_TRACE(file);
        OpenedSource s = openSource(dir + "/" + file);
        ASSERT_TRUE(s.reader) << s.error;
        std::atomic<int> wrong{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&, t] {
                std::vector<char> buf(65536 + 512);
                for (int i = 0; i < 200; ++i) {
                    // Spread over the whole disk, each thread on its own stride.
                    const std::uint64_t off = (std::uint64_t(i * 7919 + t * 104729) * 4096) %
                                              (rawBytes.size() - buf.size());
                    if (s.reader->readDirect(off, buf.data(), buf.size()) !=
                            std::int64_t(buf.size()) ||
                        std::memcmp(buf.data(), rawBytes.data() + off, buf.size()) != 0)
                        ++wrong;
                }
            });
        for (auto& th : threads) th.join();
        EXPECT_EQ(wrong.load(), 0);
    }
}

TEST_F(Containers, InfoTellsWhatTheContainerRecords) {
    OpenedSource e01 = openSource(dir + "/disk.E02");
    ASSERT_TRUE(e01.reader) << e01.error;
    EXPECT_EQ(e01.info.files.size(), 2u);
    EXPECT_EQ(fs::path(e01.info.files[0]).filename(), "disk.E01");  // the set from its first piece
    auto detail = [](const OpenedSource& s, const std::string& key) {
        for (const auto& [k, v] : s.info.details)
            if (k == key) return v;
        return std::string("(none)");
    };
    EXPECT_EQ(detail(e01, "Case number"), "CASE-17");
    EXPECT_EQ(detail(e01, "Examiner"), "Examiner");
    EXPECT_EQ(detail(e01, "MD5").size(), 32u);
    EXPECT_EQ(detail(openSource(dir + "/fixed.vhd"), "Disk type"), "fixed");
    EXPECT_EQ(detail(openSource(dir + "/dynamic.vhd"), "Disk type"), "dynamic");
    EXPECT_EQ(detail(openSource(dir + "/stream.vmdk"), "Disk type"), "stream optimized");
}

// E01 sets are read by our own chunk reader; the SMART layout is left to libewf. Both roads
// give the raw bytes and the same case data and hashes.
TEST_F(Containers, E01SetsReadDirectlyMatchLibewf) {
    struct Case {
        const char* file;
        bool direct;
    } cases[] = {{"disk.E02", true}, {"best.E01", true}, {"old.E01", true}, {"smart.s01", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        mudlark::EwfReadSeek direct, library(false);
        ASSERT_TRUE(direct.open(dir + "/" + c.file)) << direct.openError();
        ASSERT_TRUE(library.open(dir + "/" + c.file)) << library.openError();
        EXPECT_EQ(direct.mappedDirectly(), c.direct);
        EXPECT_FALSE(library.mappedDirectly());
        EXPECT_EQ(compareWithRaw(direct, rawBytes), 0);
        EXPECT_EQ(direct.sizeBytes(), library.sizeBytes());
        EXPECT_EQ(direct.info().files, library.info().files);
        EXPECT_EQ(direct.info().details, library.info().details);
    }
}

// Copies of containers with one fault each, made in a scratch folder.
class DamagedContainers : public Containers {
  protected:
    std::string copy(const std::string& from, const std::string& to, std::uint64_t keep = 0) {
        const std::string out = tmp.path() + "/" + to;
        fs::copy_file(dir + "/" + from, out);
        if (keep) fs::resize_file(out, keep);
        return out;
    }
    void poke(const std::string& file, std::uint64_t at, const std::string& bytes) {
        std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(std::streamoff(at));
        f.write(bytes.data(), std::streamsize(bytes.size()));
    }
    TempDir tmp;
};

TEST_F(DamagedContainers, RefusedWithTheReason) {
    // A set missing a piece.
    const std::string e01 = copy("disk.E01", "miss.E01");
    copy("disk.001", "s.001");
    copy("disk.002", "s.002");
    copy("disk.004", "s.004");
    copy("disk.002", "t.002");  // the first piece is the one missing
    copy("disk.003", "t.003");
    const std::string vmdk = copy("split.vmdk", "split.vmdk");
    // A descriptor naming its extent in a subfolder (libvmdk reads past its buffer on these).
    const std::string subVmdk = tmp.path() + "/sub.vmdk";
    fs::create_directories(tmp.path() + "/sub");
    copy("disk.001", "sub/disk-flat.vmdk");
    std::ofstream(subVmdk) << "# Disk DescriptorFile\nversion=1\nCID=ad94d366\nparentCID=ffffffff\n"
                              "createType=\"monolithicFlat\"\n\n# Extent description\n"
                              "RW 32768 FLAT \"sub/disk-flat.vmdk\" 0\n\n"
                              "# The Disk Data Base\n#DDB\n\nddb.virtualHWVersion = \"4\"\n";
    // Cut short.
    const std::string cutE01 = copy("best.E01", "cut.E01", 300000);
    const std::string cutVhdx = copy("disk.vhdx", "cut.vhdx", 300000);
    // A bad header.
    const std::string badE01 = copy("best.E01", "bad.E01");
    poke(badE01, 13, "\xff\xff\xff\xff");  // first section's type
    const std::string badQcow = copy("disk.qcow2", "bad.qcow2");
    poke(badQcow, 4, std::string("\0\0\0\x63", 4));  // version 99
    const std::string badVhdx = copy("disk.vhdx", "bad.vhdx");
    poke(badVhdx, 65536, "xxxx");  // first header's signature
    const std::string badVhd = copy("dynamic.vhd", "bad.vhd");
    poke(badVhd, 512, "xxxxxxxx");  // dynamic header's "cxsparse"
    // QCOW2 tables that point past the end of the file: the L1 table (cut before it), and a
    // header whose L1 table offset is moved far out.
    const std::string cutQcow = copy("disk.qcow2", "cut.qcow2", 70000);
    const std::string farQcow = copy("disk.qcow2", "far.qcow2");
    poke(farQcow, 40, std::string("\0\0\x10\0\0\0\0\0", 8));
    // QCOW images whose data is not all in the file, and one cut before its L1 table (the
    // version 1 header names the format "QCOW").
    auto qemu = [&](const std::string& args) {
        ASSERT_EQ(
            std::system(("cd " + tmp.path() + " && qemu-img " + args + " >/dev/null 2>&1").c_str()),
            0)
            << args;
    };
    qemu("create -f qcow -b " + dir + "/v1.qcow -F qcow backed.qcow 64M");
    qemu("create -f qcow2 -o data_file=outside.raw outside.qcow2 64M");
    qemu(
        "create -f qcow --object secret,id=k,data=pw -o encrypt.format=aes,encrypt.key-secret=k "
        "locked.qcow 64M");
    const std::string cutV1 = copy("v1.qcow", "cut.qcow", 100);
    // A version 3 image with an incompatible feature bit this reader does not know (bit 5).
    const std::string future = copy("sub.qcow2", "future.qcow2");
    poke(future, 79, "\x30");
    // The first segment of a two-segment Ex01 set alone: its last section says "next".
    const std::string ex01 = tmp.path() + "/lone.Ex01";
    {
        std::string header("EVF2\r\n\x81\0\x02\x01\x01\0\x01\0\0\0", 16);
        header += std::string(16, '\x42');  // set identifier
        std::string next(64, '\0');
        next[0] = 0x0d;              // "next" section
        next[24] = 64;               // descriptor size
        std::uint32_t a = 1, b = 0;  // Adler-32 of the descriptor's first 60 bytes
        for (int i = 0; i < 60; ++i) {
            a = (a + std::uint8_t(next[i])) % 65521;
            b = (b + a) % 65521;
        }
        const std::uint32_t sum = b << 16 | a;
        for (int i = 0; i < 4; ++i) next[60 + i] = char(sum >> (8 * i));
        std::ofstream(ex01, std::ios::binary) << header << next;
    }
    const std::string cutEx01 = tmp.path() + "/cut.Ex01";
    fs::copy_file(ex01, cutEx01);
    fs::resize_file(cutEx01, 32 + 50);

    struct Case {
        std::string path;
        const char* reason;
    } cases[] = {
        {e01, "segment miss.E02 of this E01 set is missing"},
        {tmp.path() + "/s.004", "piece s.003 of the split image is missing"},
        {tmp.path() + "/t.003", "piece t.001 of the split image is missing"},
        {vmdk, "extent file missing: split-s001.vmdk"},
        {subVmdk, "the VMDK names an extent file in another folder (sub/disk-flat.vmdk)"},
        {cutE01, "segment cut.E01 is cut short"},
        {cutVhdx, "not a readable VHD/VHDX image"},
        {badE01, "a segment of this E01 set is damaged"},
        {badQcow, "not a readable QCOW image"},
        {cutQcow, "the QCOW2 image is cut short: the L1 table at byte"},
        {farQcow, "the QCOW2 image is cut short: the L1 table at byte 17592186044416"},
        {tmp.path() + "/backed.qcow", "holds only the changes to its backing image ("},
        {tmp.path() + "/outside.qcow2", "keeps its data in a separate file (outside.raw)"},
        {tmp.path() + "/locked.qcow", "the QCOW image is encrypted"},
        {cutV1, "the QCOW image is cut short: the L1 table at byte 48"},
        {future, "features this reader does not know: incompatible feature bits 0x20"},
        {ex01, "segment lone.Ex02 of this Ex01 set is missing"},
        {cutEx01, "segment cut.Ex01 is cut short"},
        {badVhdx, "not a readable VHD/VHDX image"},
        {badVhd, "not a readable VHD/VHDX image"},
        {tmp.path() + "/none.img", "No such file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        OpenedSource s = openSource(c.path);
        EXPECT_FALSE(s.reader);
        EXPECT_NE(s.error.find(c.reason), std::string::npos) << s.error;
        EXPECT_EQ(s.error.rfind(c.path, 0), 0u) << "names the file: " << s.error;
    }
}

TEST_F(DamagedContainers, CutShortImagesFailTheReadsTheyCannotServe) {
    // These open (their tables lie at the start; a dynamic VHD keeps a copy of its footer
    // there) but their data runs past the cut: those reads fail with a reason; none returns
    // zeros or other bytes in place of the data.
    struct Case {
        const char* file;
        const char* reason;  // in every failed read's reason
    } cases[] = {
        {"disk.qcow2", "QCOW2 image"},
        {"packed.qcow2", "QCOW2 image"},
        {"v1.qcow", "QCOW image"},
        {"v1packed.qcow", "QCOW image"},
        {"sub.qcow2", "QCOW2 image"},
        {"subpacked.qcow2", "QCOW2 image"},
        {"zstd.qcow2", "QCOW2 image"},
        {"dynamic.vhd", "VHD image"},
        {"disk.vmdk", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string cut = copy(c.file, std::string("cut-") + c.file, 400000);
        OpenedSource s = openSource(cut);
        if (!s.reader) {
            EXPECT_FALSE(s.error.empty());
            continue;
        }
        std::string why;
        EXPECT_GT(compareWithRaw(*s.reader, rawBytes, &why), 0);
        EXPECT_NE(why.find(c.reason), std::string::npos) << why;
        if (*c.reason) {
            EXPECT_NE(why.find("cut short"), std::string::npos) << why;
        }
    }
}

TEST_F(DamagedContainers, CutShortQcowCopiesInTheKernelOnlyWhatIsThere) {
    // A save copies plain QCOW2 clusters straight into the output file: past the cut, the
    // copy stops short and the read that follows fails with its reason, never zeros.
    const std::string cut = copy("disk.qcow2", "cut-copy.qcow2", 400000);
    OpenedSource s = openSource(cut);
    ASSERT_TRUE(s.reader) << s.error;
    const std::string outPath = tmp.path() + "/copied";
    const int fd = ::open(outPath.c_str(), O_CREAT | O_RDWR | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    std::uint64_t copied = 0;
    int failures = 0;
    std::string why;
    std::vector<char> got;
    for (std::uint64_t pos = 0; pos < rawBytes.size();) {
        ASSERT_EQ(::lseek(fd, off_t(pos), SEEK_SET), off_t(pos));
        const std::int64_t c = s.reader->copyTo(fd, std::int64_t(pos), rawBytes.size() - pos);
        if (c > 0) {
            got.resize(std::size_t(c));
            ASSERT_EQ(::pread(fd, got.data(), got.size(), off_t(pos)), c);
            ASSERT_EQ(std::memcmp(got.data(), rawBytes.data() + pos, got.size()), 0) << pos;
            copied += std::uint64_t(c);
            pos += std::uint64_t(c);
            continue;
        }
        got.resize(65536);
        if (s.reader->readDirect(pos, got.data(), got.size(), &why) < 0) ++failures;
        pos += got.size();
    }
    ::close(fd);
    EXPECT_GT(copied, 0u);
    EXPECT_GT(failures, 0);
    EXPECT_NE(why.find("cut short"), std::string::npos) << why;
}

TEST_F(DamagedContainers, QcowSubclustersReadAsWritten) {
    // An image with extended L2 entries written in pieces smaller than a cluster: allocated
    // subclusters beside unallocated ones, a run across two clusters, subclusters zeroed in
    // an allocated cluster, and a write inside one subcluster. Reads and in-kernel copies give
    // what was written and zeros elsewhere.
    const std::string img = tmp.path() + "/pieces.qcow2";
    const std::string make =
        "qemu-img create -q -f qcow2 -o extended_l2=on,cluster_size=64k " + img +
        " 512k && qemu-io -c 'write -P 0x11 2k 2k' -c 'write -P 0x22 60k 8k' "
        "-c 'write -P 0x33 128k 64k' -c 'write -z 140k 4k' -c 'write -P 0x44 300k 1k' " +
        img + " >/dev/null";
    ASSERT_EQ(std::system(make.c_str()), 0);
    std::vector<char> expect(512 << 10, 0);
    auto fill = [&](std::size_t at, std::size_t n, char c) {
        std::fill(expect.begin() + std::ptrdiff_t(at << 10),
                  expect.begin() + std::ptrdiff_t((at + n) << 10), c);
    };
    fill(2, 2, 0x11);
    fill(60, 8, 0x22);
    fill(128, 64, 0x33);
    fill(140, 4, 0);
    fill(300, 1, 0x44);
    OpenedSource s = openSource(img);
    ASSERT_TRUE(s.reader) << s.error;
    EXPECT_EQ(compareWithRaw(*s.reader, expect), 0);
    std::vector<char> buf(3000);
    for (std::uint64_t off = 0; off + buf.size() <= expect.size(); off += 2900) {
        ASSERT_EQ(s.reader->readDirect(off, buf.data(), buf.size()), std::int64_t(buf.size()));
        ASSERT_EQ(std::memcmp(buf.data(), expect.data() + off, buf.size()), 0) << off;
    }
    // The save's road: copy what the kernel can, read the rest.
    const std::string outPath = tmp.path() + "/pieces.out";
    const int fd = ::open(outPath.c_str(), O_CREAT | O_RDWR | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    std::uint64_t copied = 0;
    for (std::uint64_t pos = 0; pos < expect.size();) {
        ASSERT_EQ(::lseek(fd, off_t(pos), SEEK_SET), off_t(pos));
        std::int64_t n = s.reader->copyTo(fd, std::int64_t(pos), expect.size() - pos);
        if (n > 0) {
            copied += std::uint64_t(n);
        } else {
            n = s.reader->readDirect(pos, buf.data(), 2048);
            ASSERT_EQ(n, 2048);
            ASSERT_EQ(::pwrite(fd, buf.data(), 2048, off_t(pos)), 2048);
        }
        pos += std::uint64_t(n);
    }
    ::close(fd);
    EXPECT_GT(copied, 0u);
    EXPECT_TRUE(slurp(outPath) == expect);

    // Subcluster 1 of cluster 0 marked both allocated and zero: the bitmap is damaged.
    const auto image = slurp(img);
    auto be64 = [&](std::size_t at) {
        std::uint64_t v = 0;
        for (int i = 0; i < 8; ++i) v = v << 8 | std::uint8_t(image[at + std::size_t(i)]);
        return v;
    };
    const std::uint64_t l2 = be64(std::size_t(be64(40))) & 0x00fffffffffffe00ull;
    poke(img, l2 + 8, std::string("\0\0\0\x02\0\0\0\x02", 8));
    s = openSource(img);
    ASSERT_TRUE(s.reader) << s.error;
    std::string why;
    EXPECT_LT(s.reader->readDirect(0, buf.data(), buf.size(), &why), 0);
    EXPECT_NE(why.find("the QCOW2 image is damaged: the subcluster bitmap of disk cluster 0"),
              std::string::npos)
        << why;
    EXPECT_EQ(s.reader->readDirect(128 << 10, buf.data(), buf.size()), std::int64_t(buf.size()));
}

TEST_F(DamagedContainers, CorruptChunkInAnE01IsAReadError) {
    // Bytes flipped in the middle of a compressed set (the chunks there no longer inflate or
    // match the stream's checksum) and of a set whose data chunks are stored plain (their
    // Adler-32 no longer matches): the reads over them fail and say where.
    for (const char* file : {"best.E01", "disk.E01"}) {
        SCOPED_TRACE(file);
        const std::string e01 = copy(file, std::string("flip-") + file);
        if (std::string(file) == "disk.E01") copy("disk.E02", "flip-disk.E02");
        const auto size = fs::file_size(e01);
        poke(e01, size / 2, std::string(64, '\x55'));
        OpenedSource s = openSource(e01);
        ASSERT_TRUE(s.reader) << s.error;
        std::string why;
        EXPECT_GT(compareWithRaw(*s.reader, rawBytes, &why), 0);
        EXPECT_NE(why.find("corrupt chunk in the E01 image at byte"), std::string::npos) << why;
        // Through a volume view, the 1 MiB reads lose the corrupt chunks only (32 KiB each;
        // 64 flipped bytes touch one or two).
        mudlark::VolumeView view(s.reader.get(), 0);
        std::vector<char> block(1 << 20);
        std::uint64_t lost = 0;
        for (std::uint64_t at = 0; at < rawBytes.size(); at += block.size()) {
            const std::size_t n = std::min<std::size_t>(block.size(), rawBytes.size() - at);
            view.read(at, block.data(), n);
            for (std::size_t i = 0; i < n; ++i) lost += block[i] != rawBytes[at + i];
        }
        EXPECT_GT(lost, 0u);
        EXPECT_LE(lost, 65536u);
    }
}

// A damaged chunk table is read from its "table2" copy. With both copies damaged, the entries
// still count one by one: the chunk whose entry cannot be right fails its reads with the
// reason, and no read hands out wrong bytes.
TEST_F(DamagedContainers, DamagedE01ChunkTable) {
    auto entriesOf = [&](const std::string& path, const std::string& type) {
        const std::vector<char> bytes = slurp(path);
        std::string name = type;
        name.resize(16, '\0');
        const auto at = std::search(bytes.begin(), bytes.end(), name.begin(), name.end());
        EXPECT_NE(at, bytes.end()) << type;
        return std::uint64_t(at - bytes.begin()) + 76 + 24;  // descriptor, table header
    };
    const std::string one = copy("best.E01", "table1.E01");
    poke(one, entriesOf(one, "table") + 40, "\x01\x02\x03\x04");
    const std::string both = copy("best.E01", "table12.E01");
    poke(both, entriesOf(both, "table") + 40, "\x01\x02\x03\x04");
    poke(both, entriesOf(both, "table2") + 40, "\x01\x02\x03\x04");
    for (const auto& [path, sound] : {std::pair{one, true}, std::pair{both, false}}) {
        SCOPED_TRACE(path);
        mudlark::EwfReadSeek r;
        ASSERT_TRUE(r.open(path)) << r.openError();
        EXPECT_TRUE(r.mappedDirectly());
        std::string why;
        const int failures = compareWithRaw(r, rawBytes, &why);
        if (sound) {
            EXPECT_EQ(failures, 0) << why;
        } else {
            EXPECT_GT(failures, 0);
            EXPECT_NE(why.find("the chunk table of E01 segment table12.E01 is damaged"),
                      std::string::npos)
                << why;
        }
    }
}

TEST_F(DamagedContainers, RenamedSingleFileVmdkStillOpens) {
    for (const char* file : {"disk.vmdk", "stream.vmdk"}) {
        const std::string renamed = copy(file, std::string("renamed-") + file);
        OpenedSource s = openSource(renamed);
        ASSERT_TRUE(s.reader) << s.error;
        EXPECT_EQ(compareWithRaw(*s.reader, rawBytes), 0);
    }
}

TEST_F(DamagedContainers, SplitPieceOfAnotherSizeIsRefused) {
    copy("disk.001", "p.001");
    const std::string second = copy("disk.002", "p.002", 5 << 20);
    copy("disk.003", "p.003");
    OpenedSource s = openSource(tmp.path() + "/p.001");
    EXPECT_FALSE(s.reader);
    EXPECT_NE(s.error.find("p.002"), std::string::npos) << s.error;
}

}  // namespace
