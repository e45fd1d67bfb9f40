// File data of the exFAT reader: the clusters of a file (its FAT chain, or DataLength bytes of
// consecutive clusters with "no FAT chain") streamed into a sink, and the free clusters of the
// allocation bitmap.
#include <algorithm>
#include <cstring>

#include "fs/common/free_runs.h"
#include "fs/fat/exfat.h"

namespace mudlark {
namespace {

constexpr std::uint64_t kCopyBlock = 4 << 20;  // largest single read when copying

}  // namespace

// The byte runs that hold a file's data, in file order. `reason` says why they cover less
// than the file. False when nothing can be read.
bool Fat64Class::planData(const ExFatEntry& e, std::vector<Run>& runs, std::string& reason) {
    runs.clear();
    if (e.dataLength == 0) return true;
    if (!scanned_ || clusterLimit_ <= 2) {
        reason = "the volume has not been scanned";
        return false;
    }
    const std::uint64_t cb = geo_.bytesPerCluster();
    const std::uint64_t needed = (e.dataLength - 1) / cb + 1;
    const std::uint32_t first = e.firstCluster;
    if (first < 2 || first >= clusterLimit_) {
        reason = "its first cluster (" + std::to_string(first) + ") lies outside the cluster heap";
        return false;
    }
    auto add = [&](std::uint32_t c, std::uint64_t count) {
        const std::uint64_t pos = geo_.clusterPosition(c), len = count * cb;
        if (!runs.empty() && runs.back().offset + runs.back().length == pos)
            runs.back().length += len;
        else
            runs.push_back({pos, len});
    };
    bool contiguous = e.noFatChain() || formatted_;
    if (!contiguous) {
        const std::uint32_t end = collectChain(first, needed, chain_);
        // A deleted file whose chain was cleared: consecutive clusters are the better guess.
        if (e.isDeleted() && chain_.size() == 1 && needed > 1 && end == 0) {
            contiguous = true;
        } else {
            for (std::uint32_t c : chain_) add(c, 1);
            if (chain_.size() < needed) {
                if (end == kExFatEndOfChain)
                    reason = "its cluster chain ends before the file's size";
                else if (end == kExFatBadCluster)
                    reason = "its cluster chain meets a bad cluster";
                else if (end == 0)
                    reason = "its cluster chain meets a free cluster";
                else if (end >= 2 && end < clusterLimit_)
                    reason = "its cluster chain loops";
                else
                    reason = "its cluster chain leaves the cluster heap";
            }
        }
    }
    if (contiguous) {
        const std::uint64_t count = std::min<std::uint64_t>(needed, clusterLimit_ - first);
        add(first, count);
        if (count < needed) reason = "the volume ends before the end of the file";
    }
    return true;
}

SaveResult Fat64Class::readFile(NodeId node, ByteSink& sink) {
    SaveResult res;
    const NodeInfo ni = info(node);
    if (node <= 0 || !valid(node) || ni.kind != NodeKind::File) {
        res.status = SaveResult::Status::Failed;
        res.reason = "not a file";
        return res;
    }
    const ExFatEntry& e = entries[std::size_t(node)];
    std::vector<Run> runs;
    std::string reason;
    if (!planData(e, runs, reason)) {
        res.status = SaveResult::Status::Failed;
        res.reason = reason;
        return res;
    }
    // No file is larger than the cluster heap: a size beyond it is damage, and only what the
    // runs hold is given.
    std::uint64_t size = e.dataLength;
    if (size > std::uint64_t(geo_.clusterCount) * geo_.bytesPerCluster()) {
        size = 0;
        for (const Run& r : runs) size += r.length;
        reason = "its size (" + std::to_string(e.dataLength) + " bytes) exceeds the volume";
    }
    // Bytes past ValidDataLength read as zeros.
    const std::uint64_t valid = std::min(e.validDataLength, size);
    std::uint64_t done = 0;  // bytes given to the sink
    bool damaged = false, sinkFailed = false;
    std::vector<std::uint8_t> buf;
    for (const Run& r : runs) {
        std::uint64_t pos = r.offset, left = std::min(r.length, valid > done ? valid - done : 0);
        while (left > 0 && !sinkFailed && !sink.full()) {
            const std::uint64_t want = std::min(left, kCopyBlock);
            std::int64_t got = -1;
            // Straight from the source when the range lies wholly inside the volume.
            if (view().source() && pos <= view().size() && want <= view().size() - pos)
                got = sink.copyFrom(*view().source(), view().start() + pos, want);
            if (got > 0) {
                pos += std::uint64_t(got);
                left -= std::uint64_t(got);
                done += std::uint64_t(got);
                continue;
            }
            const std::uint64_t n = std::min(left, want);
            if (buf.size() < n) buf.resize(std::size_t(n));
            if (readVolume(pos, buf.data(), std::size_t(n))) {
                sinkFailed = !sink.write(buf.data(), std::size_t(n));
            } else {
                damaged = true;
                if (reason.empty())
                    reason = "a read failed at byte " + std::to_string(pos) + " of the volume";
                sinkFailed = !sink.unreadable(n, reason);
            }
            pos += n;
            left -= n;
            done += n;
        }
        if (done >= valid || sinkFailed || sink.full()) break;
    }
    if (!sinkFailed && !sink.full() && done < valid) {
        // The runs ended before the valid data did.
        damaged = true;
        sinkFailed = !sink.unreadable(valid - done, reason.empty() ? "short data" : reason);
        done = valid;
    }
    if (!sinkFailed && !sink.full() && done < size) {
        sinkFailed = !sink.zeros(size - done);
        done = size;
    }
    res.bytesWritten = done;
    if (sinkFailed) {
        res.status = SaveResult::Status::Failed;
        res.reason = sink.error.empty() ? "the output could not be written" : sink.error;
    } else if (damaged || !reason.empty()) {
        res.status = SaveResult::Status::Damaged;
        res.reason = reason;
    }
    return res;
}

bool Fat64Class::freeRanges(std::vector<ByteRange>& out) const {
    out.clear();
    if (!scanned_ || bitmap_.empty()) return false;
    const std::uint64_t cb = geo_.bytesPerCluster();
    const std::uint64_t clusters = std::min<std::uint64_t>(geo_.clusterCount, clusterLimit_ - 2);
    appendClearBitRuns(out, bitmap_.data(), clusters, geo_.heapStart, cb);
    clipFreeRanges(out, view_.size());
    return true;
}

// Reads the allocation bitmap the root directory named (its chain, or consecutive clusters
// when the chain is shorter than the bitmap).
void Fat64Class::loadBitmap() {
    bitmap_.clear();
    if (bitmapCluster_ < 2 || bitmapCluster_ >= clusterLimit_) return;
    const std::uint64_t bytes = (std::uint64_t(geo_.clusterCount) + 7) / 8;
    if (bitmapBytes_ < bytes) return;
    const std::uint64_t cb = geo_.bytesPerCluster();
    const std::uint64_t needed = (bytes - 1) / cb + 1;
    collectChain(bitmapCluster_, needed, chain_);
    if (chain_.size() < needed) {
        chain_.clear();
        for (std::uint64_t k = 0; k < needed && bitmapCluster_ + k < clusterLimit_; ++k)
            chain_.push_back(std::uint32_t(bitmapCluster_ + k));
        if (chain_.size() < needed) return;
    }
    bitmap_.assign(std::size_t(needed * cb), 0);
    for (std::size_t k = 0; k < chain_.size(); ++k)
        if (!readVolume(geo_.clusterPosition(chain_[k]), &bitmap_[k * cb], std::size_t(cb))) {
            bitmap_.clear();
            return;
        }
    bitmap_.resize(std::size_t(bytes));
}

}  // namespace mudlark
