#include "disk/open_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <regex>

#include "disk/ewf_read_seek.h"
#include "disk/file_read_seek.h"
#include "disk/map_file_read_seek.h"
#include "disk/qcow_read_seek.h"
#include "disk/split_raw_read_seek.h"
#include "disk/vhd_read_seek.h"
#include "disk/vhdi_read_seek.h"
#include "disk/vmdk_read_seek.h"

namespace mudlark {

const char* const kDiskImageFilter =
    "Disk images (*.img *.dd *.raw *.bin *.iso *.001 *.E01 *.e01 *.Ex01 *.s01 *.vhd *.vhdx "
    "*.vmdk *.qcow *.qcow2);;Raw images (*.img *.dd *.raw *.bin *.iso);;"
    "Split raw images (*.001 *.000 *aa);;Expert Witness (*.E01 *.e01 *.Ex01 *.s01);;"
    "Virtual disks (*.vhd *.vhdx *.vmdk *.qcow *.qcow2);;All files (*)";

namespace {

namespace fs = std::filesystem;

bool startsWith(const std::uint8_t* p, std::size_t n, std::string_view magic) {
    return n >= magic.size() && std::memcmp(p, magic.data(), magic.size()) == 0;
}

// A VMDK extent of a split set ("disk-s001.vmdk", "disk-f001.vmdk") stands for the whole
// disk only with its descriptor "disk.vmdk": open that when it is there.
std::string vmdkDescriptorFor(const std::string& path) {
    static const std::regex extent(R"((.*)-[sf][0-9]{3}\.vmdk)", std::regex::icase);
    std::smatch m;
    if (std::regex_match(path, m, extent)) {
        std::string desc = m[1].str() + ".vmdk";
        if (fs::is_regular_file(desc) && sniffContainer(desc) == "VMDK") return desc;
    }
    return path;
}

std::unique_ptr<ContainerReadSeek> readerFor(const std::string& kind) {
    if (kind == "E01") return std::make_unique<EwfReadSeek>();
    if (kind == "VHD") return std::make_unique<VhdReadSeek>();
    if (kind == "VHDX") return std::make_unique<VhdiReadSeek>();
    if (kind == "VMDK") return std::make_unique<VmdkReadSeek>();
    if (kind == "QCOW2") return std::make_unique<QcowReadSeek>();
    return nullptr;
}

}  // namespace

std::string sniffContainer(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    std::uint8_t head[512] = {};
    ssize_t n = ::pread(fd, head, sizeof head, 0);
    std::uint8_t tail[512] = {};
    ssize_t t = 0;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 1024)
        t = ::pread(fd, tail, sizeof tail, st.st_size - 512);
    ::close(fd);
    if (n <= 0) return {};
    const std::size_t len = std::size_t(n);
    using namespace std::string_view_literals;
    if (startsWith(head, len, "EVF\x09\x0d\x0a\xff\x00"sv) ||
        startsWith(head, len, "EVF2\x0d\x0a\x81\x00"sv))
        return "E01";
    if (startsWith(head, len, "LVF\x09\x0d\x0a\xff\x00"sv) ||
        startsWith(head, len, "LEF2\x0d\x0a\x81\x00"sv))
        return "L01";
    if (startsWith(head, len, "vhdxfile"sv)) return "VHDX";
    if (startsWith(head, len, "conectix"sv)) return "VHD";
    if (startsWith(head, len, "KDMV"sv) || startsWith(head, len, "COWD"sv) ||
        startsWith(head, len, "# Disk DescriptorFile"sv))
        return "VMDK";
    if (startsWith(head, len, "QFI\xfb"sv)) return "QCOW2";
    // A fixed VHD is the raw disk followed by its footer (older ones: a 511-byte footer).
    if (t == 512 &&
        (startsWith(tail, 512, "conectix"sv) || startsWith(tail + 1, 511, "conectix"sv)))
        return "VHD";
    return {};
}

OpenedSource openSource(const std::string& path, const std::string& mapfile) {
    OpenedSource out;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        out.error = path + ": " + std::strerror(errno);
        return out;
    }
    std::string kind = S_ISREG(st.st_mode) ? sniffContainer(path) : std::string();
    if (kind == "L01") {
        out.error = path + ": a logical evidence file (L01) holds files, not a disk image";
        return out;
    }
    if (!kind.empty()) {
        const std::string first = kind == "VMDK" ? vmdkDescriptorFor(path) : path;
        auto r = readerFor(kind);
        if (!r->open(first)) {
            out.info.container = kind;
            out.error = r->openError();
            return out;
        }
        out.info = r->info();
        out.reader = std::move(r);
    } else {
        std::string gap;
        auto pieces =
            S_ISREG(st.st_mode) ? splitRawSegments(path, &gap) : std::vector<std::string>{};
        if (!gap.empty()) {
            out.info.container = "split raw";
            out.error = path + ": " + gap;
            return out;
        }
        if (!pieces.empty()) {
            auto r = std::make_unique<SplitRawReadSeek>();
            if (!r->open(path)) {
                out.info.container = "split raw";
                out.error = r->openError();
                return out;
            }
            out.info = r->info();
            out.reader = std::move(r);
        } else {
            auto r = std::make_unique<FileReadSeek>();
            if (!r->open(path)) {
                out.error =
                    path + ": " + (r->openError().empty() ? "cannot be opened" : r->openError());
                return out;
            }
            out.info.container = "raw";
            out.info.mediaSize = r->sizeBytes();
            out.info.sectorBytes = r->sectorBytes();
            out.info.files = {path};
            out.reader = std::move(r);
        }
    }
    if (!mapfile.empty()) {
        RescueMap map;
        std::string why;
        if (!map.load(mapfile, &why)) {
            out.reader.reset();
            out.error = why;
            return out;
        }
        out.info.details.emplace_back("Rescue map", mapfile);
        out.info.details.emplace_back(
            "Rescued bytes", std::to_string(std::min(map.rescuedBytes(), out.info.mediaSize)) +
                                 " of " + std::to_string(out.info.mediaSize));
        auto m = std::make_unique<MapFileReadSeek>(std::move(out.reader), std::move(map));
        m->open(mapfile);
        out.reader = std::move(m);
    }
    return out;
}

}  // namespace mudlark
