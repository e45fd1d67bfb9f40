// The advanced scan of a FAT volume whose boot sector or FAT cannot be trusted: the whole
// volume is swept for 32-byte slots that look like directory entries; the directories
// reachable from the root are read with the FAT the user chose, and what no directory holds
// is gathered under "ORPHAN ENTRY".
#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "fs/common/volume_size.h"
#include "fs/fat/fat_names.h"
#include "fs/fat/fat_reader_base.h"

namespace mudlark {
namespace {

// Found slots kept at most (a volume of garbage that looks like entries).
constexpr std::size_t kMaxFoundSlots = std::size_t(1) << 23;
constexpr std::size_t kMaxDotVotes = std::size_t(1) << 20;

bool isDotEntry(const std::uint8_t* s) {
    return s[0] == '.' && s[1] == ' ' && isFolderAttribute(s[11]) &&
           std::memcmp(s + 2, "         ", 9) == 0;
}

bool isLabelFirst(std::uint8_t c) {
    return (c >= 0x41 && c <= 0x5A) || (c >= 0x61 && c <= 0x7A) || (c >= 0x30 && c <= 0x39) ||
           c == 0xE5 || c == '~' || c == '$';
}

}  // namespace

bool FatReaderBase::advancedScan(ScanObserver& observer, ScanControl& control) {
    const bool bootOk = readBootSector();
    int spc = advSectorsPerCluster_ & 0xFF;
    if (spc == 0 && bootOk) spc = int(boot_->sectorsPerCluster);
    if (spc == 0) {
        failure = "No cluster size: choose the sectors per cluster";
        return false;
    }
    clusterBytes_ = 512 * std::uint64_t(spc);
    // Never beyond what the source holds, whatever the boot sector claims.
    volumeBytes_ = bootOk ? std::min(boot_->volumeBytes(), view_.size())
                          : volumeSizeHint(volume.sizeText, view_.size());
    if (volumeBytes_ < clusterBytes_) {
        failure = notInFormatText();
        return false;
    }

    sweepForEntries(observer, control);

    // Where cluster 2 begins: the boot sector's when it is valid; else where most "."
    // entries place it (each sits at the start of its own folder's first cluster); else the
    // volume label's slot or the first slot found (the start of the root directory).
    rootSize_ = 0;
    rootStart_ = 0;
    rootCluster_ = 2;
    const bool fixedRoot = defaultEntryBits() == 16;
    if (bootOk) {
        dataStart_ = boot_->dataStart;
        if (boot_->kind != FatKind::Fat32) {
            rootStart_ = boot_->rootStart;
            rootSize_ = boot_->rootSize;
        } else {
            rootCluster_ = boot_->rootCluster;
        }
    } else if (dotVoteStart_ != 0) {
        dataStart_ = dotVoteStart_;
        if (fixedRoot && dataStart_ >= 16384) {
            rootSize_ = 16384;  // 512 root entries
            rootStart_ = dataStart_ - rootSize_;
        }
    } else if (fixedRoot) {
        // The usual layout: 8 reserved sectors and two FATs sized for the clusters.
        const std::uint64_t n = volumeBytes_ / clusterBytes_;
        const std::uint64_t r = (2 * n / 512 + 1) * 512;
        rootStart_ = 2 * (r + 2048);
        rootSize_ = 16384;
        dataStart_ = rootStart_ + rootSize_;
    } else if (labelFound_) {
        dataStart_ = labelPosition_;
    } else {
        dataStart_ = !foundSlots.empty() && foundSlots.front() >= 32 ? foundSlots.front() - 32 : 0;
    }
    clusterLimit_ = dataStart_ < volumeBytes_
                        ? std::uint32_t(std::min<std::uint64_t>(
                              (volumeBytes_ - dataStart_) / clusterBytes_ + 2, 0x0FFFFFF7))
                        : 2;

    // The FAT the user chose (or the boot sector's first FAT); without one no chain is known.
    std::uint64_t fatPos = UINT64_MAX;
    if (advFatSector_ >= 0)
        fatPos = std::uint64_t(advFatSector_) * 512;
    else if (bootOk)
        fatPos = boot_->fatStart;
    const unsigned bits = bootOk ? (boot_->kind == FatKind::Fat12   ? 12
                                    : boot_->kind == FatKind::Fat16 ? 16
                                                                    : 32)
                                 : defaultEntryBits();
    fatKnown_ = fatPos < volumeBytes_;
    if (fatKnown_)
        fat_.reset(&view_, fatPos, bits, clusterLimit_, volumeBytes_ - fatPos);
    else
        fat_.reset(&view_, 0, bits, clusterLimit_, 0);

    observer.setStatus("Maintaining directory Structure in AdvanceScanning");
    buildFromFoundSlots(control);
    observer.setStatus(advancedTreeText());
    linkEntries(observer);
    return true;
}

void FatReaderBase::sweepForEntries(ScanObserver& observer, ScanControl& control) {
    foundSlots.clear();
    labelFound_ = false;
    labelPosition_ = 0;
    dotVoteStart_ = 0;
    const std::uint64_t n = volumeBytes_ / clusterBytes_;
    const std::uint64_t block =
        std::max<std::uint64_t>(clusterBytes_, (4 << 20) / clusterBytes_ * clusterBytes_);
    std::vector<std::uint8_t> buf(static_cast<std::size_t>(block));
    std::unordered_map<std::uint64_t, std::uint32_t> votes;
    observer.setRange(0, 1000);
    for (std::uint64_t p = 0; p < volumeBytes_; p += block) {
        if (control.poll()) break;
        const std::uint64_t len = std::min(block, volumeBytes_ - p);
        std::memset(buf.data(), 0, std::size_t(len));
        view_.read(p, buf.data(), std::size_t(len));
        for (std::uint64_t o = 0; o + 32 <= len; o += 32) {
            const std::uint8_t* s = &buf[std::size_t(o)];
            const std::uint64_t pos = p + o;
            if (isDotEntry(s)) {
                const std::uint32_t c = (std::uint32_t(le16(s + 20)) << 16) | le16(s + 26);
                const std::uint64_t back = std::uint64_t(c >= 2 ? c - 2 : 0) * clusterBytes_;
                if (c >= 2 && pos >= back &&
                    (votes.size() < kMaxDotVotes || votes.count(pos - back)))
                    ++votes[pos - back];
                continue;
            }
            if (!labelFound_ && s[11] == 0x08 && isLabelFirst(s[0]) &&
                (s[12] == 0 || s[12] == 0x18) && s[28] == 0) {
                labelFound_ = true;
                labelPosition_ = pos;
            }
            if (foundSlots.size() < kMaxFoundSlots && sweepSlotMatches(s, n))
                foundSlots.push_back(pos);
        }
        observer.setPosition(std::int64_t(double(p) / double(volumeBytes_) * 1000));
        const std::string status = sweepStatus(p, foundSlots.size());
        if (!status.empty()) observer.setStatus(status);
    }
    std::uint32_t best = 0;
    for (const auto& [start, count] : votes)
        if (count > best || (count == best && start < dotVoteStart_)) {
            best = count;
            dotVoteStart_ = start;
        }
}

bool FatReaderBase::isProcessedSlot(std::uint64_t position) {
    auto it = std::lower_bound(foundSlots.begin(), foundSlots.end(), position);
    if (it == foundSlots.end() || *it != position) return false;
    const std::size_t i = std::size_t(it - foundSlots.begin());
    const bool was = processed_[i];
    processed_[i] = true;
    return was;
}

void FatReaderBase::buildFromFoundSlots(ScanControl& control) {
    processed_.assign(foundSlots.size(), false);
    startEntries(true);
    dirRead_.assign((std::size_t(clusterLimit_) + 63) / 64, 0);
    // What the root directory reaches.
    if (rootSize_ > 0)
        readRootArea();
    else
        readClusterDirectory({0, rootCluster_, false});
    walkDirectories(control);
    // Folders no directory holds, each with what it reaches; then the files left over.
    for (int pass = 0; pass < 2; ++pass) {
        for (std::size_t i = 0; i < foundSlots.size() && !control.poll(); ++i) {
            if (processed_[i]) continue;
            addOrphanSlot(foundSlots[i], pass == 0);
            walkDirectories(control);
        }
    }
    processed_.clear();
}

void FatReaderBase::addOrphanSlot(std::uint64_t position, bool folders) {
    // The slot and up to 20 long-name slots before it.
    constexpr std::uint64_t kBack = 20 * 32;
    const std::uint64_t start = position >= kBack ? position - kBack : 0;
    std::uint8_t buf[kBack + 32] = {};
    view_.read(start, buf, std::size_t(position - start + 32));
    const std::uint8_t* s = buf + (position - start);
    const std::uint8_t attr = s[11];
    if (isLongNameAttribute(attr) || s[0] == 0 || s[0] == '.' || isVolumeLabelAttribute(attr)) {
        isProcessedSlot(position);
        return;
    }
    if (folders != isFolderAttribute(attr)) return;
    isProcessedSlot(position);

    // The long name stored just before the slot: piece 1 first, checksums matching.
    const std::size_t off = std::size_t(position - start);
    const std::uint8_t sum = s[0] != 0xE5 ? shortNameChecksum(s)
                             : off >= 32  ? buf[off - 32 + 13]
                                          : 0;
    lfn_.clear();
    std::size_t k = 1;
    bool lfnDeleted = false;
    for (; k <= 20 && 32 * k <= off; ++k) {
        const std::uint8_t* t = buf + off - 32 * k;
        if (t[0] == 0 || !isLongNameAttribute(t[11]) || t[13] != sum) break;
        appendLongNamePiece(t, lfn_);
        lfnDeleted = t[0] == 0xE5;
        isProcessedSlot(position - 32 * k);
    }
    finishLongName(lfn_);
    const bool useLong = k > 1 && !lfn_.empty();
    FatEntry e = decodeSlot(s);
    e.isDeleted = (s[0] == 0xE5 || (useLong && lfnDeleted)) ? 1 : 0;
    appendEntry(e, useLong ? utf16ToUtf8(lfn_) : formatShortName(s, s[12]), kOrphanIndex);
}

}  // namespace mudlark
