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
    if (handle_) {
        libvhdi_file_t* f = file(handle_);
        libvhdi_file_close(f, nullptr);
        libvhdi_file_free(&f, nullptr);
    }
    handle_ = nullptr;
    open_ = false;
    size_ = 0;
    position_ = 0;
    info_ = {};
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
    std::lock_guard<std::mutex> hold(lock_);
    if (!open_) {
        if (error) *error = "the source is not open";
        return -1;
    }
    const std::size_t want = clampToMedia(offset, count);
    auto* d = static_cast<std::uint8_t*>(destination);
    std::size_t got = 0;
    while (got < want) {
        libvhdi_error_t* err = nullptr;
        ssize_t n = libvhdi_file_read_buffer_at_offset(file(handle_), d + got, want - got,
                                                       off64_t(offset + got), &err);
        if (n < 0) {
            if (error) *error = info_.container + " read failed: " + errorText(err);
            return -1;
        }
        if (n == 0) break;
        got += std::size_t(n);
    }
    return std::int64_t(got);
}

}  // namespace mudlark
