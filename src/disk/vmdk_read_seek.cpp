#include "disk/vmdk_read_seek.h"

#include <libvmdk.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

namespace mudlark {

namespace {

std::string errorText(libvmdk_error_t*& e) {
    return libyalErrorText(e, libvmdk_error_sprint, libvmdk_error_free);
}

libvmdk_handle_t* vmdk(std::intptr_t* h) {
    return reinterpret_cast<libvmdk_handle_t*>(h);
}

const char* diskTypeText(int t) {
    switch (t) {
        case LIBVMDK_DISK_TYPE_2GB_EXTENT_FLAT:
            return "2GB extent flat";
        case LIBVMDK_DISK_TYPE_2GB_EXTENT_SPARSE:
            return "2GB extent sparse";
        case LIBVMDK_DISK_TYPE_CUSTOM:
            return "custom";
        case LIBVMDK_DISK_TYPE_DEVICE:
            return "device";
        case LIBVMDK_DISK_TYPE_DEVICE_PARITIONED:
            return "partitioned device";
        case LIBVMDK_DISK_TYPE_MONOLITHIC_FLAT:
            return "monolithic flat";
        case LIBVMDK_DISK_TYPE_MONOLITHIC_SPARSE:
            return "monolithic sparse";
        case LIBVMDK_DISK_TYPE_STREAM_OPTIMIZED:
            return "stream optimized";
        case LIBVMDK_DISK_TYPE_VMFS_FLAT:
            return "VMFS flat";
        case LIBVMDK_DISK_TYPE_VMFS_FLAT_PRE_ALLOCATED:
            return "VMFS flat pre-allocated";
        case LIBVMDK_DISK_TYPE_VMFS_FLAT_ZEROED:
            return "VMFS flat zeroed";
        case LIBVMDK_DISK_TYPE_VMFS_RAW:
            return "VMFS raw";
        case LIBVMDK_DISK_TYPE_VMFS_RDM:
            return "VMFS RDM";
        case LIBVMDK_DISK_TYPE_VMFS_RDMP:
            return "VMFS RDMP";
        case LIBVMDK_DISK_TYPE_VMFS_SPARSE:
            return "VMFS sparse";
        case LIBVMDK_DISK_TYPE_VMFS_SPARSE_THIN:
            return "VMFS sparse thin";
        default:
            return "unknown";
    }
}

// True when the file starts with a sparse extent header (it then holds its own data).
bool isSparseExtent(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    char magic[4] = {};
    const bool ok = std::fread(magic, 1, 4, f) == 4 && std::memcmp(magic, "KDMV", 4) == 0;
    std::fclose(f);
    return ok;
}

}  // namespace

bool VmdkReadSeek::linkSelf(const std::string& path, const std::string& recordedName) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "mudlark-vmdk-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) return false;
    linkDir_ = tmpl;
    std::error_code ec;
    std::filesystem::create_symlink(std::filesystem::absolute(path, ec),
                                    std::filesystem::path(linkDir_) / recordedName, ec);
    return !ec;
}

VmdkReadSeek::~VmdkReadSeek() {
    close();
}

void VmdkReadSeek::close() {
    releaseLibyalHandle<libvmdk_handle_t>(handle_, libvmdk_handle_close, libvmdk_handle_free);
    if (!linkDir_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(linkDir_, ec);
        linkDir_.clear();
    }
    resetState();
}

bool VmdkReadSeek::open(std::string path) {
    close();
    openError_.clear();
    libvmdk_error_t* err = nullptr;
    libvmdk_handle_t* h = nullptr;
    if (libvmdk_handle_initialize(&h, &err) != 1) return openFailed(path, errorText(err));
    handle_ = reinterpret_cast<std::intptr_t*>(h);
    if (libvmdk_handle_open(h, path.c_str(), LIBVMDK_OPEN_READ, &err) != 1) {
        std::string why = errorText(err);
        close();
        return openFailed(path, "not a readable VMDK image (" + why + ")");
    }
    std::uint8_t parent[1024] = {};
    if (libvmdk_handle_get_utf8_parent_filename(h, parent, sizeof parent, nullptr) == 1 &&
        parent[0]) {
        close();
        return openFailed(path,
                          std::string("the VMDK holds only the changes to its parent image (") +
                              reinterpret_cast<const char*>(parent) +
                              "): open the parent, or consolidate the two first");
    }
    // The extents are named relative to the descriptor's folder.
    std::string dir = std::filesystem::path(path).parent_path().string();
    if (dir.empty()) dir = ".";
    std::vector<std::string> files = {path};
    std::vector<std::string> extentNames;
    int extents = 0;
    libvmdk_handle_get_number_of_extents(h, &extents, nullptr);
    for (int i = 0; i < extents; ++i) {
        libvmdk_extent_descriptor_t* ed = nullptr;
        if (libvmdk_handle_get_extent_descriptor(h, i, &ed, nullptr) != 1) continue;
        std::uint8_t name[1024] = {};
        if (libvmdk_extent_descriptor_get_utf8_filename(ed, name, sizeof name, nullptr) == 1)
            extentNames.emplace_back(reinterpret_cast<char*>(name));
        libvmdk_extent_descriptor_free(&ed, nullptr);
    }
    // Extents are looked for next to the descriptor. A name that holds a folder is refused:
    // libvmdk reads past the name's buffer when it joins such a name to the folder.
    for (const auto& name : extentNames)
        if (name.find_first_of("/\\") != std::string::npos) {
            close();
            return openFailed(path, "the VMDK names an extent file in another folder (" + name +
                                        "), which this reader does not follow");
        }
    // A monolithic sparse or stream-optimised VMDK carries its descriptor inside and names
    // itself as the one extent, under the name it had when it was made.
    const bool selfExtent = extents == 1 && extentNames.size() == 1 && isSparseExtent(path);
    for (const auto& name : extentNames) {
        const std::string extent = (std::filesystem::path(dir) / name).string();
        if (selfExtent) {
            if (std::filesystem::path(name).filename() != std::filesystem::path(path).filename() &&
                !linkSelf(path, std::filesystem::path(name).filename().string())) {
                close();
                return openFailed(path, "cannot make a link for the renamed VMDK");
            }
        } else if (extent != path) {
            files.push_back(extent);
        }
    }
    const std::string& extentDir = linkDir_.empty() ? dir : linkDir_;
    libvmdk_handle_set_extent_data_files_path(h, extentDir.c_str(), extentDir.size(), nullptr);
    if (libvmdk_handle_open_extent_data_files(h, &err) != 1) {
        std::string why = errorText(err);
        std::string missing;
        for (const auto& f : files)
            if (!std::filesystem::exists(f))
                missing +=
                    (missing.empty() ? "" : ", ") + std::filesystem::path(f).filename().string();
        close();
        return openFailed(path, missing.empty()
                                    ? "the extent files of this VMDK cannot be opened (" + why + ")"
                                    : "extent file missing: " + missing);
    }
    size64_t media = 0;
    if (libvmdk_handle_get_media_size(h, &media, &err) != 1) {
        std::string why = errorText(err);
        close();
        return openFailed(path, why);
    }
    int diskType = 0;
    libvmdk_handle_get_disk_type(h, &diskType, nullptr);
    size_ = media;
    open_ = true;
    info_.container = "VMDK";
    info_.mediaSize = size_;
    info_.files = files;
    info_.details.emplace_back("Disk type", diskTypeText(diskType));
    info_.details.emplace_back("Extents", std::to_string(extents));
    return true;
}

std::int64_t VmdkReadSeek::readDirect(std::uint64_t offset, void* destination, std::size_t count,
                                      std::string* error) const {
    return readLocked(offset, destination, count, error,
                      [&](std::uint8_t* d, std::size_t n, std::uint64_t at, std::string& why) {
                          libvmdk_error_t* err = nullptr;
                          const ssize_t got = libvmdk_handle_read_buffer_at_offset(
                              vmdk(handle_), d, n, off64_t(at), &err);
                          if (got < 0) why = "VMDK read failed: " + errorText(err);
                          return std::int64_t(got);
                      });
}

}  // namespace mudlark
