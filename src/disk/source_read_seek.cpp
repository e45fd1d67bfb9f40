#include "disk/source_read_seek.h"

#include "disk/open_source.h"

namespace mudlark {

bool SourceReadSeek::open(std::string path) {
    openError_.clear();
    path_ = path;
    OpenedSource s = openSource(path, mapFile_);
    info_ = std::move(s.info);
    if (!s.reader) {
        inner_.reset();
        openError_ = s.error;
        return false;
    }
    inner_ = std::move(s.reader);
    inner_->baseOffset = 0;
    return true;
}

bool SourceReadSeek::read(void* destination, std::uint32_t count) {
    return inner_ && inner_->read(destination, count);
}

bool SourceReadSeek::seek(std::int64_t offset, std::uint32_t origin) {
    if (!inner_) return false;
    inner_->baseOffset = baseOffset;
    return inner_->seek(offset, origin);
}

std::int64_t SourceReadSeek::readDirect(std::uint64_t offset, void* destination, std::size_t count,
                                        std::string* error) const {
    if (!inner_) {
        if (error) *error = "the source is not open";
        return -1;
    }
    return inner_->readDirect(offset, destination, count, error);
}

std::int64_t SourceReadSeek::copyTo(int outFd, std::int64_t offset, std::uint64_t count) {
    return inner_ ? inner_->copyTo(outFd, offset, count) : -1;
}

}  // namespace mudlark
