// Record tables that grow without moving: fixed-size chunks, so a table of millions of
// records never holds two copies of itself while it grows (as a doubling vector does when it
// reallocates) and never reserves more than one chunk beyond what it holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace mudlark {

template <typename T, unsigned ChunkBits = 12>
class ChunkedVector {
  public:
    static constexpr std::size_t kChunk = std::size_t(1) << ChunkBits;

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    void clear() {
        chunks_.clear();
        size_ = 0;
    }

    T& operator[](std::size_t i) { return chunks_[i >> ChunkBits][i & (kChunk - 1)]; }
    const T& operator[](std::size_t i) const { return chunks_[i >> ChunkBits][i & (kChunk - 1)]; }
    T& back() { return (*this)[size_ - 1]; }
    const T& back() const { return (*this)[size_ - 1]; }

    T& emplace_back() {
        if ((size_ & (kChunk - 1)) == 0 && (size_ >> ChunkBits) == chunks_.size())
            chunks_.push_back(std::make_unique<T[]>(kChunk));
        T& slot = (*this)[size_++];
        slot = T{};
        return slot;
    }
    void push_back(const T& v) { emplace_back() = v; }

    // Bytes held by the chunks (what the table costs).
    std::size_t capacityBytes() const { return chunks_.size() * kChunk * sizeof(T); }

  private:
    std::vector<std::unique_ptr<T[]>> chunks_;
    std::size_t size_ = 0;
};

// Names of records, UTF-8, stored back to back in 1 MiB chunks and addressed by a 32-bit
// offset. A name never straddles two chunks, so each is one contiguous view; chunks are never
// moved, so views stay valid while names are added.
class NameStore {
  public:
    static constexpr std::uint32_t kChunkBits = 20;
    static constexpr std::uint32_t kChunk = 1u << kChunkBits;
    static constexpr std::uint32_t kMaxChunks = 4096;  // 4 GiB of names: offsets stay 32-bit

    // Stores `name`; false when it cannot be stored (longer than a chunk, or the store is full).
    bool add(std::string_view name, std::uint32_t& offset) {
        if (name.size() > kChunk) return false;
        if (chunks_.empty() || kChunk - used_ < name.size()) {
            if (chunks_.size() >= kMaxChunks) return false;
            // Uninitialised: pages become resident only as names are written into them.
            chunks_.push_back(std::unique_ptr<char[]>(new char[kChunk]));
            used_ = 0;
        }
        offset = std::uint32_t((chunks_.size() - 1) << kChunkBits) + used_;
        if (!name.empty())
            std::char_traits<char>::copy(chunks_.back().get() + used_, name.data(), name.size());
        used_ += std::uint32_t(name.size());
        return true;
    }
    // The name at `offset`; empty when the pair does not lie inside what was stored.
    std::string_view get(std::uint32_t offset, std::size_t length) const {
        const std::size_t chunk = offset >> kChunkBits, within = offset & (kChunk - 1);
        if (chunk >= chunks_.size() || length > kChunk - within) return {};
        if (chunk + 1 == chunks_.size() && within + length > used_) return {};
        return {chunks_[chunk].get() + within, length};
    }
    void clear() {
        chunks_.clear();
        used_ = 0;
    }
    std::size_t bytes() const {
        return chunks_.empty() ? 0 : (chunks_.size() - 1) * kChunk + used_;
    }

  private:
    std::vector<std::unique_ptr<char[]>> chunks_;
    std::uint32_t used_ = 0;  // bytes used in the last chunk
};

}  // namespace mudlark
