#include "disk/ewf_read_seek.h"

#include <libewf.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace mudlark {

namespace {

std::string errorText(libewf_error_t*& e) {
    return libyalErrorText(e, libewf_error_sprint, libewf_error_free);
}

std::string hex(const std::uint8_t* p, std::size_t n) {
    std::string s;
    char b[3];
    for (std::size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02x", p[i]);
        s += b;
    }
    return s;
}

// The name of segment 1 for a segment's name: the set is globbed from it. "disk.E05" gives
// "disk.E01" (also e01, Ex01, s01, L01 spellings); names past E99 (EAA...) are left to glob.
std::string firstSegmentName(const std::string& path) {
    const auto dot = path.rfind('.');
    if (dot == std::string::npos) return path;
    std::string ext = path.substr(dot + 1);
    const bool twoDigits = ext.size() == 3 && std::isdigit((unsigned char)ext[1]) &&
                           std::isdigit((unsigned char)ext[2]);
    const bool x01 = ext.size() == 4 && (ext[1] == 'x' || ext[1] == 'X') &&
                     std::isdigit((unsigned char)ext[2]) && std::isdigit((unsigned char)ext[3]);
    if (twoDigits) return path.substr(0, dot + 2) + "01";
    if (x01) return path.substr(0, dot + 3) + "01";
    return path;
}

// How an EWF1 segment file ends, by walking its section chain: "done" closes the set,
// "next" says another segment follows; a chain that leaves the file means it was cut short.
enum class SegmentEnd { Done, Next, CutShort, Unknown };

SegmentEnd segmentEnd(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return SegmentEnd::Unknown;
    std::fseek(f, 0, SEEK_END);
    const long long size = std::ftell(f);
    SegmentEnd result = SegmentEnd::Unknown;
    std::uint64_t off = 13;  // after the file header
    // A section header is 76 bytes: type[16], next offset (u64), size (u64), ...; the chain
    // only moves forward, so it has at most size / 76 links.
    for (long long step = 0; step <= size / 76; ++step) {
        std::uint8_t h[76];
        if (off + 76 > std::uint64_t(size) || std::fseek(f, long(off), SEEK_SET) != 0 ||
            std::fread(h, 1, 76, f) != 76) {
            result = SegmentEnd::CutShort;
            break;
        }
        const std::string type(reinterpret_cast<const char*>(h), strnlen((const char*)h, 16));
        if (type == "done") {
            result = SegmentEnd::Done;
            break;
        }
        if (type == "next") {
            result = SegmentEnd::Next;
            break;
        }
        std::uint64_t next = 0;
        for (int i = 7; i >= 0; --i) next = (next << 8) | h[16 + i];
        if (next <= off) break;  // a chain that does not move forward: damaged
        if (next > std::uint64_t(size)) {
            result = SegmentEnd::CutShort;
            break;
        }
        off = next;
    }
    std::fclose(f);
    return result;
}

// The name of the segment after `path` (E01 -> E02, e09 -> e10); "" past 99.
std::string nextSegmentName(const std::string& path) {
    const auto dot = path.rfind('.');
    if (dot == std::string::npos || path.size() - dot != 4) return {};
    const char a = path[dot + 2], b = path[dot + 3];
    if (!std::isdigit((unsigned char)a) || !std::isdigit((unsigned char)b)) return {};
    const int n = (a - '0') * 10 + (b - '0') + 1;
    if (n > 99) return {};
    std::string next = path;
    next[dot + 2] = char('0' + n / 10);
    next[dot + 3] = char('0' + n % 10);
    return next;
}

// Why a set that libewf calls corrupted is so, in words, from its last segment's end.
std::string incompleteSetReason(const std::vector<std::string>& files) {
    namespace fs = std::filesystem;
    if (files.empty()) return "the E01 set is damaged";
    for (const auto& f : files)
        if (segmentEnd(f) == SegmentEnd::CutShort)
            return "segment " + fs::path(f).filename().string() + " is cut short (truncated)";
    const std::string& last = files.back();
    if (segmentEnd(last) == SegmentEnd::Next) {
        const std::string next = nextSegmentName(last);
        return next.empty()
                   ? "the segment after " + fs::path(last).filename().string() + " is missing"
                   : "segment " + fs::path(next).filename().string() +
                         " of this E01 set is missing";
    }
    return "a segment of this E01 set is damaged";
}

}  // namespace

EwfReadSeek::~EwfReadSeek() {
    close();
}

void EwfReadSeek::close() {
    if (handle_) {
        libewf_handle_close(handle_, nullptr);
        libewf_handle_free(&handle_, nullptr);
    }
    handle_ = nullptr;
    open_ = false;
    size_ = 0;
    position_ = 0;
    checksumErrors_ = 0;
    info_ = {};
}

bool EwfReadSeek::open(std::string path) {
    close();
    openError_.clear();
    const std::string first = firstSegmentName(path);
    if (first != path && !std::filesystem::exists(first))
        return openFailed(path, "the first segment " +
                                    std::filesystem::path(first).filename().string() +
                                    " of this E01 set is missing");
    libewf_error_t* err = nullptr;
    char** names = nullptr;
    int count = 0;
    if (libewf_glob(first.c_str(), first.size(), LIBEWF_FORMAT_UNKNOWN, &names, &count, &err) !=
            1 ||
        count <= 0)
        return openFailed(path,
                          "cannot find the segments of this E01 set (" + errorText(err) + ")");
    std::vector<std::string> files;
    for (int i = 0; i < count; ++i) files.emplace_back(names[i]);

    if (libewf_handle_initialize(&handle_, &err) != 1) {
        libewf_glob_free(names, count, nullptr);
        return openFailed(path, errorText(err));
    }
    int rc = libewf_handle_open(handle_, names, count, LIBEWF_OPEN_READ, &err);
    libewf_glob_free(names, count, nullptr);
    if (rc != 1) {
        std::string why = errorText(err);
        libewf_handle_free(&handle_, nullptr);
        handle_ = nullptr;
        // Say in words what is wrong with the set, with the library's reason after it.
        return openFailed(path, incompleteSetReason(files) + " (" + why + ")");
    }
    if (libewf_handle_segment_files_corrupted(handle_, nullptr) == 1) {
        close();
        return openFailed(path, incompleteSetReason(files));
    }
    size64_t media = 0;
    uint32_t bps = 512;
    if (libewf_handle_get_media_size(handle_, &media, &err) != 1) {
        std::string why = errorText(err);
        close();
        return openFailed(path, why);
    }
    libewf_handle_get_bytes_per_sector(handle_, &bps, nullptr);
    size_ = media;
    sectorBytes_ = bps ? bps : 512;
    open_ = true;

    info_.container = "E01";
    info_.mediaSize = size_;
    info_.sectorBytes = sectorBytes_;
    info_.files = files;
    static const char* const kHeaderValues[][2] = {
        {"case_number", "Case number"},
        {"description", "Description"},
        {"examiner_name", "Examiner"},
        {"evidence_number", "Evidence number"},
        {"notes", "Notes"},
        {"acquiry_date", "Acquired"},
        {"system_date", "System date"},
        {"acquiry_software", "Software"},
        {"acquiry_software_version", "Software version"},
        {"model", "Model"},
        {"serial_number", "Serial number"},
    };
    std::uint8_t value[1024];
    for (const auto& hv : kHeaderValues) {
        const std::string id = hv[0];
        if (libewf_handle_get_utf8_header_value(handle_, (const uint8_t*)id.data(), id.size(),
                                                value, sizeof value, nullptr) == 1 &&
            value[0])
            info_.details.emplace_back(hv[1], reinterpret_cast<const char*>(value));
    }
    std::uint8_t digest[20];
    if (libewf_handle_get_md5_hash(handle_, digest, 16, nullptr) == 1)
        info_.details.emplace_back("MD5", hex(digest, 16));
    if (libewf_handle_get_sha1_hash(handle_, digest, 20, nullptr) == 1)
        info_.details.emplace_back("SHA1", hex(digest, 20));
    std::uint32_t errors = 0;
    if (libewf_handle_get_number_of_acquiry_errors(handle_, &errors, nullptr) == 1 && errors)
        info_.details.emplace_back("Acquiry errors", std::to_string(errors));
    return true;
}

std::int64_t EwfReadSeek::readDirect(std::uint64_t offset, void* destination, std::size_t count,
                                     std::string* error) const {
    std::lock_guard<std::mutex> hold(lock_);
    if (!open_) {
        if (error) *error = "the source is not open";
        return -1;
    }
    const std::size_t want = clampToMedia(offset, count);
    if (want == 0) return 0;
    auto* d = static_cast<std::uint8_t*>(destination);
    std::size_t got = 0;
    while (got < want) {
        libewf_error_t* err = nullptr;
        ssize_t n =
            libewf_handle_read_random(handle_, d + got, want - got, off64_t(offset + got), &err);
        if (n < 0) {
            if (error) *error = "E01 read failed: " + errorText(err);
            return -1;
        }
        if (n == 0) break;
        got += std::size_t(n);
    }
    // A chunk whose checksum does not match is handed out by libewf as it is: a corrupt
    // chunk is a read error, never silently wrong bytes.
    std::uint32_t errors = 0;
    if (libewf_handle_get_number_of_checksum_errors(handle_, &errors, nullptr) == 1 &&
        errors > checksumErrors_) {
        checksumErrors_ = errors;
        if (error) *error = "corrupt chunk in the E01 image (checksum mismatch)";
        return -1;
    }
    return std::int64_t(got);
}

}  // namespace mudlark
