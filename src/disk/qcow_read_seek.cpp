#include "disk/qcow_read_seek.h"

#include <libqcow.h>

namespace mudlark {

namespace {

std::string errorText(libqcow_error_t*& e) {
    return libyalErrorText(e, libqcow_error_sprint, libqcow_error_free);
}

libqcow_file_t* file(std::intptr_t* h) {
    return reinterpret_cast<libqcow_file_t*>(h);
}

}  // namespace

QcowReadSeek::~QcowReadSeek() {
    close();
}

void QcowReadSeek::close() {
    if (handle_) {
        libqcow_file_t* f = file(handle_);
        libqcow_file_close(f, nullptr);
        libqcow_file_free(&f, nullptr);
    }
    handle_ = nullptr;
    open_ = false;
    size_ = 0;
    position_ = 0;
    info_ = {};
}

bool QcowReadSeek::open(std::string path) {
    close();
    openError_.clear();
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

std::int64_t QcowReadSeek::readDirect(std::uint64_t offset, void* destination, std::size_t count,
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
        libqcow_error_t* err = nullptr;
        ssize_t n = libqcow_file_read_buffer_at_offset(file(handle_), d + got, want - got,
                                                       off64_t(offset + got), &err);
        if (n < 0) {
            if (error) *error = "QCOW read failed: " + errorText(err);
            return -1;
        }
        if (n == 0) break;
        got += std::size_t(n);
    }
    return std::int64_t(got);
}

}  // namespace mudlark
