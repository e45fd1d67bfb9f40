/*
 * Carves files out of a region by header signature. The myJpg constructor turns the definitions
 * into lookup tables: first-byte buckets, a two-byte pair table, wildcard anchors and SSE probes.
 * carve reads each normalised range in blocks, tests candidate positions with match, and hands
 * each hit to resolve. resolve measures the file by its structure walk, its size field or its end
 * signature, or else leaves it open. carve records whole files at once and keeps at most one open
 * file, which the next header or the end of the scan closes; found_ collects every record.
 */
#include "raw/carver.h"

#include <algorithm>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace mudlark {
namespace {

// One MiB: the smallest block carve reads, and the unit of its progress.
constexpr std::uint64_t kMiB = 1u << 20;

// Rounds v up to a multiple of step, which must not be zero: roundUp(513, 512) is 1024, and
// roundUp(1024, 512) stays 1024.
std::uint64_t roundUp(std::uint64_t v, std::uint64_t step) {
    const std::uint64_t r = v % step;
    return r ? v + (step - r) : v;
}

// Normalised ranges: inside the region, sorted, merged.
std::vector<CarveRange> regionRanges(const CarveOptions& o, std::uint64_t size) {
    std::vector<CarveRange> out;
    // With no ranges the whole region is one range; an empty region gives none.
    if (o.ranges.empty()) {
        if (size) out.push_back({0, size});
        return out;
    }
    for (CarveRange r : o.ranges) {
        // Ranges that start at or past the end, or are empty, are dropped, and the rest are
        // clipped: with size 1000, {900, 500} becomes {900, 100}.
        if (r.offset >= size || r.length == 0) continue;
        r.length = std::min(r.length, size - r.offset);
        out.push_back(r);
    }
    std::sort(out.begin(), out.end(),
              [](const CarveRange& a, const CarveRange& b) { return a.offset < b.offset; });
    std::vector<CarveRange> merged;
    for (const CarveRange& r : out) {
        // Overlapping or touching ranges join, so {0, 100} and {100, 50} become {0, 150}. Sorting
        // by offset first makes one pass enough.
        if (!merged.empty() && r.offset <= merged.back().offset + merged.back().length) {
            CarveRange& m = merged.back();
            m.length = std::max(m.offset + m.length, r.offset + r.length) - m.offset;
        } else {
            merged.push_back(r);
        }
    }
    return merged;
}

}  // namespace

RegionRead viewRegionReader(const VolumeView& view) {
    // The lambda captures the view by value; each call is a positional read at a region-relative
    // offset.
    return [view](std::uint64_t offset, void* dst, std::size_t n) {
        return view.read(offset, dst, n);
    };
}

std::string carvedFileName(std::int64_t position, const std::string& extension) {
    char buf[32];
    // Position 4096 with "jpg" gives "4096 .jpg". 32 bytes hold any 64-bit number with its sign,
    // the space and the dot.
    std::snprintf(buf, sizeof buf, "%lld .", static_cast<long long>(position));
    return buf + extension;
}

myJpg::myJpg(std::vector<SignatureRecord> definitions) : defs_(std::move(definitions)) {
    // More than 65535 definitions cannot come from files (256 records each); keep the
    // buckets' 16-bit indices honest anyway.
    if (defs_.size() > 0xFFFF) defs_.resize(0xFFFF);
    std::vector<std::vector<std::uint16_t>> buckets(256);
    for (std::size_t i = 0; i < defs_.size(); ++i) {
        const SignatureRecord& d = defs_[i];
        // Every definition gets a kind, even one skipped below, so kinds_[d] stays aligned with
        // defs_[d].
        kinds_.push_back(structureFor(d.start()));
        // A one-byte signature would match a sector in 256: it never matches.
        if (d.startLength < 2) continue;
        const std::uint8_t b = d.startSignature[0];
        if (b == kWildcardByte) {
            wildDefs_.push_back(std::uint16_t(i));
        } else {
            buckets[b].push_back(std::uint16_t(i));
            isFirst_[b] = 1;
        }
    }
    // The buckets are flattened so that bucket b is bucketDefs_[bucketBegin_[b] .. bucketBegin_[b
    // + 1]). Because i rises in the loop above, each bucket lists its definitions in load order.
    bucketBegin_.resize(257);
    for (int b = 0; b < 256; ++b) {
        bucketBegin_[std::size_t(b)] = std::uint16_t(bucketDefs_.size());
        bucketDefs_.insert(bucketDefs_.end(), buckets[std::size_t(b)].begin(),
                           buckets[std::size_t(b)].end());
    }
    bucketBegin_[256] = std::uint16_t(bucketDefs_.size());
    // A signature that starts with the wildcard can begin at any byte, so every first byte then
    // passes isFirst_.
    if (!wildDefs_.empty()) std::memset(isFirst_, 1, sizeof isFirst_);

    // pairs_ is indexed by first byte | second byte << 8, the order in which carve reads them. A
    // wildcard second byte marks all 256 pairs for that first byte.
    pairs_.assign(65536, 0);
    for (std::size_t i = 0; i < defs_.size(); ++i) {
        const SignatureRecord& d = defs_[i];
        if (d.startLength < 2) continue;
        const std::uint8_t a = d.startSignature[0], b = d.startSignature[1];
        if (a == kWildcardByte) {
            std::size_t k = 0;
            while (k < d.startLength && d.startSignature[k] == kWildcardByte) ++k;
            if (k == d.startLength) {  // all wildcards: every byte is a candidate
                // With an all-wildcard signature every pair becomes a candidate, and the loop ends
                // because no other entry could narrow the search.
                anchors_.assign(1, {0, 0});
                pairs_.assign(65536, 1);
                break;
            }
            // The anchor is the first fixed byte and its position: two leading wildcards followed
            // by v give (2, v). Duplicate anchors are kept only once.
            const std::pair<std::uint8_t, std::uint8_t> anchor{std::uint8_t(k),
                                                               d.startSignature[k]};
            if (std::find(anchors_.begin(), anchors_.end(), anchor) == anchors_.end())
                anchors_.push_back(anchor);
            continue;
        }
        for (int x = 0; x < 256; ++x)
            if (b == kWildcardByte || b == x) pairs_[std::size_t(a | (x << 8))] = 1;
    }
    // The bytes the prefilter looks for: every first byte, every wildcard signature's anchor.
    // Beyond a dozen or so probes the scalar test is as fast.
    for (int b = 0; b < 256; ++b)
        if (bucketBegin_[std::size_t(b)] != bucketBegin_[std::size_t(b) + 1])
            probes_.push_back({0, std::uint8_t(b)});
    for (const auto& [k, v] : anchors_) probes_.push_back({k, v});
    // With more than 16 probes, or a pairs_ table that passes every byte, the prefilter is turned
    // off by leaving probes_ empty.
    if (probes_.size() > 16 || std::all_of(pairs_.begin(), pairs_.end(), [](auto x) { return x; }))
        probes_.clear();
}

// A match needs the whole signature within avail bytes; wildcard positions match any byte.
bool myJpg::matchesDef(std::size_t d, const std::uint8_t* p, std::size_t avail) const {
    const SignatureRecord& def = defs_[d];
    if (avail < def.startLength) return false;
    for (std::size_t i = 0; i < def.startLength; ++i) {
        const std::uint8_t s = def.startSignature[i];
        if (s != kWildcardByte && s != p[i]) return false;
    }
    return true;
}

// The first definition in load order whose start signature is at p, or -1.
int myJpg::match(const std::uint8_t* p, std::size_t avail, std::uint64_t) const {
    // The bucket of p[0] and the wildcard-first definitions are walked as one list merged by
    // index, so the lowest matching index wins. Bucket {3, 7} with wildcards {5} is tried as 3, 5,
    // 7.
    const std::uint8_t b = p[0];
    std::size_t i = bucketBegin_[b], iEnd = bucketBegin_[std::size_t(b) + 1];
    std::size_t w = 0;
    while (i < iEnd || w < wildDefs_.size()) {
        std::size_t d;
        if (w >= wildDefs_.size() || (i < iEnd && bucketDefs_[i] < wildDefs_[w]))
            d = bucketDefs_[i++];
        else
            d = wildDefs_[w++];
        if (matchesDef(d, p, avail)) return int(d);
    }
    return -1;
}

myJpg::Resolution myJpg::resolve(std::size_t d, ByteSource& src, std::uint64_t start) {
    using K = Resolution::Kind;
    const SignatureRecord& def = defs_[d];
    // room is what remains of the region from start, and maxLen caps it by the approximate size. A
    // 64 MiB approximate size with 10 MiB left gives 10 MiB.
    const std::uint64_t size = src.size();
    const std::uint64_t room = size - start;
    const std::uint64_t maxLen =
        def.approximateSize > 0 ? std::min<std::uint64_t>(std::uint64_t(def.approximateSize), room)
                                : room;
    const std::uint64_t limit = start + maxLen;

    // When the type has a structure walk, that walk alone decides. A Truncated walk leaves the
    // file open up to maxLen, not at the point where the walk stopped.
    if (kinds_[d] != StructureKind::None) {
        const StructureResult r = walkStructure(kinds_[d], src, start, limit);
        switch (r.status) {
            case StructureResult::Status::Exact:
                return {K::Whole, r.length};
            case StructureResult::Status::Truncated:
                return {K::Open, maxLen};
            case StructureResult::Status::Invalid:
                return {K::None, 0};
        }
    }

    // The size field is width bytes at sizeFieldOffset, assembled little-endian. A field that
    // cannot be read rejects the header.
    if (def.hasSizeField()) {
        const std::uint64_t at = start + std::uint64_t(def.sizeFieldOffset);
        std::uint8_t b[8] = {};
        const auto width = std::size_t(def.sizeFieldWidth);
        if (at >= size || !src.get(at, b, width)) return {K::None, 0};
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < width; ++i) value |= std::uint64_t(b[i]) << (8 * i);
        // When the field excludes the header, the header size is added: 1000 with an 8-byte header
        // gives 1008. A sum that would overflow rejects the header.
        if (!def.sizeIncludesHeader) {
            if (value > UINT64_MAX - std::uint64_t(def.headerSize)) return {K::None, 0};
            value += std::uint64_t(def.headerSize);
        }
        // A size below the header or beyond the approximate size is not this type's header.
        if (value < def.startLength || value == 0) return {K::None, 0};
        if (def.approximateSize > 0 && value > std::uint64_t(def.approximateSize))
            return {K::None, 0};
        if (value > room) return {K::Open, room};  // cut by the end of the region
        return {K::Whole, value};
    }

    if (def.endLength > 0) {
        // Byte by byte after the header; a later header of the same type at a sector start
        // ends the search (that file begins there).
        const SignatureRecord& e = def;
        std::uint64_t q = start + def.startLength;
        while (q < limit && limit - q >= e.endLength) {
            std::size_t avail = 0;
            const std::uint8_t* p = src.span(q, avail);
            if (!avail) break;
            // Walk up to the next sector start (where the next header may stand).
            const std::uint64_t nextSector = roundUp(q + 1, kCarveSectorBytes);
            avail = std::size_t(std::min<std::uint64_t>({avail, limit - q, nextSector - q}));
            for (std::size_t i = 0; i < avail; ++i) {
                // Only a byte equal to the end signature's first byte gets the full comparison, or
                // every byte when that first byte is the wildcard.
                if (p[i] != e.endSignature[0] && e.endSignature[0] != kWildcardByte) continue;
                std::uint8_t buf[kMaxSignatureBytes];
                const std::uint64_t at = q + i;
                if (limit - at < e.endLength || !src.get(at, buf, e.endLength)) continue;
                bool ok = true;
                for (std::size_t k = 0; k < e.endLength && ok; ++k)
                    ok = e.endSignature[k] == kWildcardByte || e.endSignature[k] == buf[k];
                // The length includes the end signature: start 1000 with a 2-byte end signature at
                // 5000 gives 4002.
                if (ok) return {K::Whole, at - start + e.endLength};
            }
            q += avail;
            // At a sector start, a repeat of this same definition's header ends the file there as
            // an open file of q - start bytes.
            if (q % kCarveSectorBytes == 0 && q < limit) {
                std::uint8_t buf[kMaxSignatureBytes];
                const std::size_t n =
                    std::size_t(std::min<std::uint64_t>(def.startLength, size - q));
                if (src.get(q, buf, n) && matchesDef(d, buf, n)) return {K::Open, q - start};
            }
        }
        return {K::Open, maxLen};
    }

    return {K::Open, maxLen};
}

void myJpg::addFound(std::size_t d, std::uint64_t start, std::uint64_t length, bool whole,
                     ScanObserver& observer) {
    if (length == 0) return;
    const SignatureRecord& def = defs_[d];
    CarvedFile f;
    f.start = std::int64_t(start);
    f.length = std::int64_t(length);
    f.definition = d;
    f.extension = def.extension;
    f.category = def.category;
    f.name = carvedFileName(f.start, def.extension);
    f.whole = whole;
    // The record is stored first. The observer and then onFound are given the stored element.
    found_.push_back(f);
    observer.fileCarved(found_.back());
    if (onFound) onFound(found_.back());
}

CarveStats myJpg::carve(const RegionRead& read, std::uint64_t regionSize,
                        const CarveOptions& options, ScanObserver& observer, ScanControl& control) {
    CarveStats stats;
    // Headers are looked for at each multiple of step_ counted from the region's start.
    step_ = options.anyOffset ? 1 : kCarveSectorBytes;
    const std::vector<CarveRange> ranges = regionRanges(options, regionSize);
    // The block is never below 1 MiB. The buffer adds kTail bytes for signatures that begin near
    // the block's end, plus kSlack for the 16-byte loads.
    const std::size_t block = std::max<std::size_t>(options.blockBytes, kMiB);
    constexpr std::size_t kTail = kMaxSignatureBytes;  // so a header at a block's end matches
    constexpr std::size_t kSlack = 32;  // room for the 16-byte looks of the prefilter
    std::vector<std::uint8_t> buf(block + kTail + kSlack);
    ByteSource src(read, regionSize);

    // The progress range is whole MiB rounded up: a 1.5 MiB region counts as 2.
    observer.setRange(0, std::int64_t((regionSize + kMiB - 1) / kMiB));
    observer.setPosition(0);

    // At most one file is open at a time. maxEnd is its start plus the largest length resolve
    // allowed, and bounded records whether an approximate size set that length.
    struct Open {
        bool active = false;
        bool bounded = false;  // an approximate size bounds it
        std::size_t def = 0;
        std::uint64_t start = 0, maxEnd = 0;
    } open;
    // At the next header, or at the end of the scan; an open file with nothing to bound it
    // (no approximate size) is not guessed at the end of the region.
    auto closeOpen = [&](std::uint64_t at, bool atEnd) {
        if (!open.active) return;
        open.active = false;
        if (atEnd && !open.bounded) return;
        addFound(open.def, open.start, std::min(at, open.maxEnd) - open.start, false, observer);
    };

    for (const CarveRange& range : ranges) {
        const std::uint64_t rangeEnd = range.offset + range.length;
        // The first position is aligned to the step: a range at 700 with 512-byte steps starts at
        // 1024.
        std::uint64_t pos = roundUp(range.offset, step_);
        while (pos < rangeEnd) {
            if (control.poll()) {
                stats.stopped = true;
                break;
            }
            // Headers are searched in n bytes. have adds the tail, capped at the region's end, so
            // a signature that starts before n but ends past it still reads whole.
            const std::size_t n = std::size_t(std::min<std::uint64_t>(block, rangeEnd - pos));
            const std::size_t have =
                std::size_t(std::min<std::uint64_t>(n + kTail, regionSize - pos));
            if (!read(pos, buf.data(), have)) {
                // Unreadable bytes come back as zeros; the scan goes on with what arrived.
            }
            // The block becomes the source's window, so resolve reads these bytes without a second
            // read.
            src.setWindow(pos, buf.data(), have);
            std::uint64_t next = pos + n;
            std::size_t o = 0;
            const std::uint8_t* data = buf.data();
            while (o < n) {
                // With a step of one, candidate narrows the positions first: a pair found in
                // pairs_, or an anchor byte at its offset. Only then is match tried.
                if (step_ == 1) {
                    // The buffer holds bytes beyond n (kTail and kSlack), so the looks at
                    // o + 1 .. o + 9 + 15 stay inside it (bytes past the region are refused
                    // by match()).
                    auto candidate = [&](std::size_t at) {
                        if (pairs_[std::size_t(data[at] | (data[at + 1] << 8))]) return true;
                        for (const auto& [k, v] : anchors_)
                            if (data[at + k] == v) return true;
                        return false;
                    };
#if defined(__SSE2__)
                    if (!probes_.empty()) {
                        // Each probe compares 16 bytes at o + offset with its value, and bit i of
                        // the mask marks o + i as possible. A zero mask skips all 16 bytes;
                        // otherwise o jumps to the lowest set bit, and a failed candidate moves on
                        // by one.
                        while (o + 16 <= n) {
                            int mask = 0;
                            for (const Probe& pr : probes_)
                                mask |= _mm_movemask_epi8(_mm_cmpeq_epi8(
                                    _mm_loadu_si128(
                                        reinterpret_cast<const __m128i*>(data + o + pr.offset)),
                                    _mm_set1_epi8(char(pr.value))));
                            if (mask == 0) {
                                o += 16;
                                continue;
                            }
                            o += std::size_t(__builtin_ctz(unsigned(mask)));
                            if (candidate(o)) break;
                            ++o;
                        }
                    }
#endif
                    while (o < n && !candidate(o)) ++o;
                    // No candidate is left in this block, so the next block follows.
                    if (o >= n) break;
                }
                // match is given have - o bytes, so a signature that runs into the tail still
                // matches.
                const int d = isFirst_[data[o]] ? match(data + o, have - o, pos + o) : -1;
                if (d < 0) {
                    o += std::size_t(step_);
                    continue;
                }
                const std::uint64_t p = pos + o;
                // A new header ends the pending open file at the header's position.
                closeOpen(p, false);
                const Resolution r = resolve(std::size_t(d), src, p);
                std::uint64_t resume = p + step_;
                if (r.kind == Resolution::Kind::Whole) {
                    addFound(std::size_t(d), p, r.length, true, observer);
                    // After a whole file the search resumes at the step boundary after it: start
                    // 1024, length 1000 and 512-byte steps resume at 2048.
                    resume = roundUp(p + r.length, step_);
                } else if (r.kind == Resolution::Kind::Open && r.length > 0) {
                    // An open file is held until the next header or the end of the scan. A skip
                    // size larger than one step moves the search past the file's body.
                    open = {true, defs_[std::size_t(d)].approximateSize > 0, std::size_t(d), p,
                            p + r.length};
                    const std::uint64_t skip = std::uint64_t(defs_[std::size_t(d)].skipSize);
                    if (skip > step_) resume = roundUp(p + skip, step_);
                }
                src.setWindow(pos, buf.data(), have);
                // A resume point at or past this block makes the next block start there, so a long
                // file's body is never searched for headers.
                if (resume >= pos + n) {
                    next = resume;
                    break;
                }
                o = std::size_t(resume - pos);
            }
            // Only bytes inside the range are counted, even when next jumped past its end.
            stats.bytesScanned += std::min<std::uint64_t>(next, rangeEnd) - pos;
            pos = next;
            observer.setPosition(std::int64_t(std::min(pos, regionSize) / kMiB));
        }
        if (stats.stopped) break;
    }
    // After all ranges, or a stop, the pending open file is closed at the region's end.
    closeOpen(regionSize, true);
    observer.setPosition(std::int64_t((regionSize + kMiB - 1) / kMiB));
    // filesFound counts every file in found_, including those from earlier passes.
    stats.filesFound = found_.size();
    observer.setStatus(kCarveDoneText);
    return stats;
}

}  // namespace mudlark
