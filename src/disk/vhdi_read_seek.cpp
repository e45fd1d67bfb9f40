#include "disk/vhdi_read_seek.h"

#include <libvhdi.h>

namespace mudlark {

namespace {

std::string errorText(libvhdi_error_t*& e) {
    return libyalErrorText(e, libvhdi_error_sprint, libvhdi_error_free);
}

libvhdi_file_t* file(std::intptr_t* h) {
    return reinterpret_cast<libvhdi_file_t*>(h);
}

}  // namespace

VhdiReadSeek::~VhdiReadSeek() {
    close();
}

void VhdiReadSeek::close() {
    releaseLibyalHandle<libvhdi_file_t>(handle_, libvhdi_file_close, libvhdi_file_free);
    resetState();
}

bool VhdiReadSeek::open(std::string path) {
    close();
    openError_.clear();
    libvhdi_error_t* err = nullptr;
    libvhdi_file_t* f = nullptr;
    if (libvhdi_file_initialize(&f, &err) != 1) return openFailed(path, errorText(err));
    handle_ = reinterpret_cast<std::intptr_t*>(f);
    if (libvhdi_file_open(f, path.c_str(), LIBVHDI_OPEN_READ, &err) != 1) {
        std::string why = errorText(err);
        close();
        return openFailed(path, "not a readable VHD/VHDX image (" + why + ")");
    }
    int fileType = 0;
    libvhdi_file_get_file_type(f, &fileType, nullptr);
    std::uint32_t diskType = 0;
    libvhdi_file_get_disk_type(f, &diskType, nullptr);
    const std::string kind = fileType == LIBVHDI_FILE_TYPE_VHDX ? "VHDX" : "VHD";
    if (diskType == LIBVHDI_DISK_TYPE_DIFFERENTIAL) {
        std::uint8_t parent[1024] = {};
        libvhdi_file_get_utf8_parent_filename(f, parent, sizeof parent, nullptr);
        close();
        return openFailed(path, "a differencing " + kind +
                                    " holds only the changes to its parent image (" +
                                    reinterpret_cast<const char*>(parent) +
                                    "): open the parent, or merge the two first");
    }
    size64_t media = 0;
    if (libvhdi_file_get_media_size(f, &media, &err) != 1) {
        std::string why = errorText(err);
        close();
        return openFailed(path, why);
    }
    std::uint32_t bps = 512;
    libvhdi_file_get_bytes_per_sector(f, &bps, nullptr);
    size_ = media;
    sectorBytes_ = bps ? bps : 512;
    open_ = true;
    info_.container = kind;
    info_.mediaSize = size_;
    info_.sectorBytes = sectorBytes_;
    info_.files = {path};
    info_.details.emplace_back("Disk type", diskType == LIBVHDI_DISK_TYPE_FIXED     ? "fixed"
                                            : diskType == LIBVHDI_DISK_TYPE_DYNAMIC ? "dynamic"
                                                                                    : "unknown");
    std::uint16_t major = 0, minor = 0;
    if (libvhdi_file_get_format_version(f, &major, &minor, nullptr) == 1)
        info_.details.emplace_back("Format version",
                                   std::to_string(major) + "." + std::to_string(minor));
    return true;
}

std::int64_t VhdiReadSeek::readDirect(std::uint64_t offset, void* destination, std::size_t count,
                                      std::string* error) const {
    return readLocked(offset, destination, count, error,
                      [&](std::uint8_t* d, std::size_t n, std::uint64_t at, std::string& why) {
                          libvhdi_error_t* err = nullptr;
                          const ssize_t got = libvhdi_file_read_buffer_at_offset(
                              file(handle_), d, n, off64_t(at), &err);
                          if (got < 0) why = info_.container + " read failed: " + errorText(err);
                          return std::int64_t(got);
                      });
}

}  // namespace mudlark
