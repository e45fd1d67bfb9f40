/*
 * Holds a FAT's bytes in 1 MiB blocks that are read from the volume only when an entry in them is
 * first needed, and follows cluster chains over them. reset stores the geometry, picks the end and
 * bad marks for the entry width, and empties both the block cache and the per-cluster bitmap.
 * entry decodes one cluster's value through byteAt. collectChain follows entries from a start
 * cluster and marks each cluster in inChain_ to detect cycles, then clears its own marks before it
 * returns. reset has to run before entry or collectChain; clear releases the memory.
 */
#include "fs/fat/fat_table.h"

#include <algorithm>
#include <cstring>

namespace mudlark {

void FatTable::reset(const VolumeView* view, std::uint64_t position, unsigned entryBits,
                     std::uint32_t clusterLimit, std::uint64_t availableBytes) {
    view_ = view;
    position_ = position;
    bits_ = entryBits;
    // Never more entries than the table can hold.
    const std::uint64_t entries = availableBytes * 8 / entryBits;
    clusterLimit_ = std::uint32_t(std::min<std::uint64_t>(clusterLimit, entries));
    // The byte count covers entries up to clusterLimit_, plus one spare byte because a FAT12 read
    // also touches off+1. For example, a limit of 682 at 12 bits gives (8184+7)/8+1 = 1024.
    bytes_ =
        std::min<std::uint64_t>(availableBytes, (std::uint64_t(clusterLimit_) * bits_ + 7) / 8 + 1);
    // isEndMark treats any value at or above endMark_ as a chain end; isBad accepts only values
    // from badMark_ up to, but not including, endMark_.
    switch (bits_) {
        case 12:
            endMark_ = 0xFF8, badMark_ = 0xFF7;
            break;
        case 16:
            endMark_ = 0xFFF8, badMark_ = 0xFFF7;
            break;
        default:
            endMark_ = 0x0FFFFFF8, badMark_ = 0x0FFFFFF7;
            break;
    }
    blocks_.clear();
    // One empty slot per 1 MiB block, filled later by byteAt. Clearing first drops any blocks
    // loaded under an earlier reset.
    blocks_.resize(std::size_t((bytes_ + kBlock - 1) / kBlock));
    // One bit per cluster, rounded up to whole 64-bit words.
    inChain_.assign((std::size_t(clusterLimit_) + 63) / 64, 0);
}

void FatTable::clear() {
    blocks_.clear();
    inChain_.clear();
    clusterLimit_ = 0;
    bytes_ = 0;
}

std::uint8_t FatTable::byteAt(std::uint64_t offset) {
    // Offsets past the table read as 0, which is a free entry.
    if (offset >= bytes_) return 0;
    const std::size_t index = std::size_t(offset / kBlock);
    auto& block = blocks_[index];
    if (!block) {
        const std::uint64_t start = std::uint64_t(index) * kBlock;
        const std::uint64_t len = std::min<std::uint64_t>(kBlock, bytes_ - start);
        block.reset(new std::uint8_t[kBlock]);
        std::memset(block.get(), 0, kBlock);
        // A failed or short read leaves zeros: free entries, which end every chain.
        if (view_) view_->read(position_ + start, block.get(), std::size_t(len));
    }
    return block[offset % kBlock];
}

std::uint32_t FatTable::entry(std::uint32_t cluster) {
    if (cluster >= clusterLimit_) return 0;
    switch (bits_) {
        case 12: {
            // FAT12 packs two entries into three bytes. Cluster 5 starts at byte 7 (5*3/2); odd
            // clusters take the high 12 bits of the little-endian 16-bit value there, and even
            // clusters take the low 12 bits.
            const std::uint64_t off = std::uint64_t(cluster) * 3 / 2;
            const std::uint32_t v = byteAt(off) | (std::uint32_t(byteAt(off + 1)) << 8);
            return (cluster & 1) ? (v >> 4) : (v & 0xFFF);
        }
        case 16: {
            const std::uint64_t off = std::uint64_t(cluster) * 2;
            return byteAt(off) | (std::uint32_t(byteAt(off + 1)) << 8);
        }
        default: {
            const std::uint64_t off = std::uint64_t(cluster) * 4;
            // Fast path, used when all four bytes lie inside one block and inside the table.
            // Otherwise the loop below reads byte by byte, which covers an entry that crosses a
            // block boundary and pads bytes past bytes_ with zeros.
            if (off % kBlock <= kBlock - 4 && off + 4 <= bytes_) {
                byteAt(off);  // loads the block
                const std::uint8_t* p = blocks_[std::size_t(off / kBlock)].get() + off % kBlock;
                return (std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) |
                        (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24)) &
                       0x0FFFFFFF;
            }
            std::uint32_t v = 0;
            // Builds the little-endian value starting from the highest byte.
            for (int i = 3; i >= 0; --i) v = (v << 8) | byteAt(off + std::uint64_t(i));
            return v & 0x0FFFFFFF;
        }
    }
}

ChainEnd FatTable::collectChain(std::uint32_t first, std::vector<std::uint32_t>& out,
                                std::uint64_t maxClusters) {
    const std::size_t begin = out.size();
    ChainEnd end = ChainEnd::Limit;
    std::uint32_t c = first;
    // A start cluster outside 2..clusterLimit_-1 appends nothing.
    if (!validCluster(c)) return ChainEnd::OutOfRange;
    while (true) {
        // Checked before each append, so a maxClusters of 0 returns Limit with nothing added.
        if (out.size() - begin >= maxClusters) {
            end = ChainEnd::Limit;
            break;
        }
        std::uint64_t& word = inChain_[c / 64];
        const std::uint64_t bit = std::uint64_t(1) << (c % 64);
        // A cluster already marked in this walk ends the chain as a cycle and is not appended a
        // second time.
        if (word & bit) {
            end = ChainEnd::Cycle;
            break;
        }
        word |= bit;
        out.push_back(c);
        const std::uint32_t next = entry(c);
        if (isEndMark(next)) {
            end = ChainEnd::EndMark;
            break;
        }
        if (next == 0) {
            end = ChainEnd::Free;
            break;
        }
        // The end mark is tested first, so values at or above endMark_ never count as bad. A value
        // of 1 is reserved and is treated as bad.
        if (isBad(next) || next == 1) {
            end = ChainEnd::Bad;
            break;
        }
        if (!validCluster(next)) {
            end = ChainEnd::OutOfRange;
            break;
        }
        c = next;
    }
    // Clears only the bits this walk set, which are exactly out[begin..], so inChain_ is all zero
    // again for the next walk.
    for (std::size_t i = begin; i < out.size(); ++i)
        inChain_[out[i] / 64] &= ~(std::uint64_t(1) << (out[i] % 64));
    return end;
}

}  // namespace mudlark
