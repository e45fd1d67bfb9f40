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

// Which clusters the allocation bitmap marks in use now, as a ClusterUse (built once per
// scan); empty when the scan read no bitmap.
const ClusterUse& Fat64Class::clusterUse() {
    if (clusterUse_.empty() && !bitmap_.empty() && clusterLimit_ > 2) {
        const std::uint64_t limit =
            std::min<std::uint64_t>(clusterLimit_, std::uint64_t(bitmap_.size()) * 8 + 2);
        clusterUse_.reset(std::uint32_t(limit));
        for (std::uint64_t c = 2; c < limit; ++c)
            if (bitmap_[std::size_t((c - 2) / 8)] >> ((c - 2) % 8) & 1)
                clusterUse_.markUsed(std::uint32_t(c));
    }
    return clusterUse_;
}

// The byte runs that hold a file's data, in file order, and what they are worth. `reason`
// says why they cover less than the file. A deleted file with a FAT chain keeps it only when
// the whole chain is there and free now; otherwise its data is its first cluster and then the
// clusters free now, stepping over those of live files. A "no FAT chain" file is contiguous:
// a deleted one is Overwritten when any of its clusters is in use now. False when nothing can
// be read.
bool Fat64Class::planData(std::size_t index, Plan& plan, bool checkClaims) {
    const ExFatEntry& e = entries[index];
    plan.runs.clear();
    plan.reason.clear();
    plan.why.clear();
    plan.verdict = Condition::Intact;
    const bool deleted = e.isDeleted();
    if (e.dataLength == 0) {
        if (deleted) {
            plan.verdict = Condition::NoData;
            plan.why = "nothing left to read: its size is 0";
        }
        return true;
    }
    if (!scanned_ || clusterLimit_ <= 2) {
        plan.reason = "the volume has not been scanned";
        plan.verdict = Condition::Damaged;
        plan.why = plan.reason;
        return false;
    }
    const std::uint64_t cb = geo_.bytesPerCluster();
    const std::uint64_t needed = (e.dataLength - 1) / cb + 1;
    const std::uint32_t first = e.firstCluster;
    if (first < 2 || first >= clusterLimit_) {
        plan.reason =
            "its first cluster (" + std::to_string(first) + ") lies outside the cluster heap";
        plan.verdict = deleted ? Condition::NoData : Condition::Damaged;
        plan.why = deleted ? "nothing left to read: " + plan.reason : plan.reason;
        return false;
    }
    auto add = [&](std::uint32_t c, std::uint64_t count) {
        const std::uint64_t pos = geo_.clusterPosition(c), len = count * cb;
        if (!plan.runs.empty() && plan.runs.back().offset + plan.runs.back().length == pos)
            plan.runs.back().length += len;
        else
            plan.runs.push_back({pos, len});
    };
    const ClusterUse& use = clusterUse();
    auto noMap = [&] {
        plan.verdict = Condition::Overwritten;
        plan.why = "no allocation bitmap to check its clusters against";
    };
    const bool contiguous = e.noFatChain() || formatted_;
    if (deleted && !contiguous) {
        // The chain, when the FAT still holds all of it and none of it is in use.
        collectChain(first, needed, chain_);
        bool chainFree = !use.empty() && chain_.size() == needed;
        for (std::size_t i = 0; chainFree && i < chain_.size(); ++i)
            chainFree = !use.used(chain_[i]);
        if (chainFree && needed > 1) {
            for (std::uint32_t c : chain_) add(c, 1);
            plan.verdict = Condition::Recovered;
            if (checkClaims) checkLost(index, plan);
            return true;
        }
        if (use.empty()) {
            // Nothing says what is free: consecutive clusters are the better guess.
            const std::uint64_t count = std::min<std::uint64_t>(needed, clusterLimit_ - first);
            add(first, count);
            if (count < needed) plan.reason = "the volume ends before the end of the file";
            noMap();
            return true;
        }
        const ClusterUse::Taken t = use.takeDeleted(first, needed, add);
        if (t.reachedEnd) plan.reason = "the volume ends before the end of the file";
        if (t.firstInUse || t.reachedEnd) {
            plan.verdict = Condition::Overwritten;
            plan.why = t.firstInUse ? "its first cluster belongs to another file now"
                                    : "the free clusters after it end with the volume";
        } else {
            plan.verdict = Condition::Recovered;
            if (checkClaims) checkLost(index, plan);
        }
        return true;
    }
    if (!contiguous) {
        const std::uint32_t end = collectChain(first, needed, chain_);
        for (std::uint32_t c : chain_) add(c, 1);
        if (chain_.size() < needed) {
            if (end == kExFatEndOfChain)
                plan.reason = "its cluster chain ends before the file's size";
            else if (end == kExFatBadCluster)
                plan.reason = "its cluster chain meets a bad cluster";
            else if (end == 0)
                plan.reason = "its cluster chain meets a free cluster";
            else if (end >= 2 && end < clusterLimit_)
                plan.reason = "its cluster chain loops";
            else
                plan.reason = "its cluster chain leaves the cluster heap";
            plan.verdict = Condition::Damaged;
            plan.why = plan.reason;
        }
        return true;
    }
    const std::uint64_t count = std::min<std::uint64_t>(needed, clusterLimit_ - first);
    add(first, count);
    if (count < needed) plan.reason = "the volume ends before the end of the file";
    if (deleted) {
        if (use.empty()) {
            noMap();
        } else if (count < needed || use.next(first, true) < first + count) {
            plan.verdict = Condition::Overwritten;
            plan.why = count < needed ? "the volume ends before the end of the file"
                                      : "part of its clusters belong to other files now";
        } else {
            plan.verdict = Condition::Recovered;
            if (checkClaims) checkLost(index, plan);
        }
    } else if (count < needed) {
        plan.verdict = Condition::Damaged;
        plan.why = plan.reason;
    }
    return true;
}

// A deleted file read from free clusters that a deleted file written after it also claims
// holds that file's bytes there: Overwritten. The claims are every deleted file's clusters as
// planData takes them, compared by creation time; built once after a scan.
void Fat64Class::checkLost(std::size_t index, Plan& plan) {
    if (!claimsSettled_) {
        claimsSettled_ = true;
        lost_.assign(entries.size(), 0);
        std::vector<ClusterClaim> claims;
        Plan p;
        const std::uint64_t cb = geo_.bytesPerCluster();
        for (std::size_t i = 1; i < entries.size(); ++i) {
            const ExFatEntry& e = entries[i];
            if (!e.isDeleted()) continue;
            const std::uint64_t stamp = e.createStamp != 0
                                            ? (std::uint64_t(e.createStamp) << 8 | e.create10ms)
                                            : (std::uint64_t(e.modifyStamp) << 8 | e.modify10ms);
            const auto owner = std::uint32_t(i);
            if (isExFatFolder(e.attributes)) {
                if (e.firstCluster >= 2 && e.firstCluster < clusterLimit_)
                    claims.push_back({e.firstCluster, 1, owner, stamp});
                continue;
            }
            // Overwritten files too: what of them is still free was theirs.
            if (!planData(i, p, false) || p.runs.empty()) continue;
            for (const Run& r : p.runs) {
                if (r.offset < geo_.heapStart) continue;
                const std::uint64_t c = (r.offset - geo_.heapStart) / cb + 2;
                if (c >= clusterLimit_) continue;
                claims.push_back({std::uint32_t(c), (r.length + cb - 1) / cb, owner, stamp});
            }
        }
        settleClaims(claims, lost_);
    }
    if (index < lost_.size() && lost_[index]) {
        plan.verdict = Condition::Overwritten;
        plan.why = "a file deleted after it was written over its clusters";
    }
}

Condition Fat64Class::condition(NodeId node, std::string* why) {
    if (node <= 0 || !valid(node) || info(node).kind != NodeKind::File) return Condition::Intact;
    planData(std::size_t(node), plan_);
    if (why) *why = plan_.why;
    return plan_.verdict;
}

bool Fat64Class::dataRanges(NodeId node, std::vector<ByteRange>& out) {
    out.clear();
    if (node <= 0 || !valid(node)) return false;
    const ExFatEntry& e = entries[std::size_t(node)];
    if (!planData(std::size_t(node), plan_)) return true;
    std::uint64_t left = std::min(e.validDataLength, e.dataLength);
    for (const Run& r : plan_.runs) {
        if (left == 0) break;
        const std::uint64_t bytes = std::min(r.length, left);
        out.push_back({r.offset, bytes});
        left -= bytes;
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
    if (!planData(std::size_t(node), plan_)) {
        res.status = SaveResult::Status::Failed;
        res.reason = plan_.reason;
        return res;
    }
    const std::vector<Run>& runs = plan_.runs;
    std::string reason = plan_.reason;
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
