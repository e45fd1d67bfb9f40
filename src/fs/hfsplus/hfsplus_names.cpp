/*
 * Turns HFS+ catalog names, stored as UTF-16BE units, into UTF-8 in Unicode NFC form. appendName
 * copies ASCII names straight across. Other names are decoded to code points, reordered by
 * combining class and composed by composeNfc, then encoded as UTF-8. utf8ToNfc sends a UTF-8
 * string through the same path by re-encoding it as UTF-16BE bytes. Both table lookups are binary
 * searches, so the included tables must be sorted by first code point, and pairs also by second.
 */
#include "fs/hfsplus/hfsplus_names.h"

#include <algorithm>

#include "base/bytes.h"
#include "fs/common/text.h"

namespace mudlark::hfsplus {

namespace {

struct CompositionPair {
    char32_t first, second, composed;
};
struct CombiningRange {
    char32_t first, last;
    std::uint8_t ccc;
};

#include "fs/hfsplus/nfc_tables.inc"

// Hangul syllables compose arithmetically rather than through the pair table.
constexpr char32_t kSBase = 0xAC00, kLBase = 0x1100, kVBase = 0x1161, kTBase = 0x11A7;
constexpr char32_t kLCount = 19, kVCount = 21, kTCount = 28, kNCount = kVCount * kTCount;
constexpr char32_t kSCount = kLCount * kNCount;

std::uint8_t combiningClass(char32_t c) {
    // Code points below U+0300 get class 0 without a search.
    if (c < 0x300) return 0;
    const auto* end = std::end(kCombiningRanges);
    // upper_bound finds the first range starting above c, so only the range before it can hold c.
    const auto* it =
        std::upper_bound(std::begin(kCombiningRanges), end, c,
                         [](char32_t v, const CombiningRange& r) { return v < r.first; });
    if (it == std::begin(kCombiningRanges)) return 0;
    --it;
    return c <= it->last ? it->ccc : 0;
}

// The precomposed character for a pair, or 0.
char32_t composePair(char32_t a, char32_t b) {
    // Example: L U+1100 with V U+1161 gives 0xAC00 + (0 x 21 + 0) x 28 = U+AC00.
    if (a >= kLBase && a < kLBase + kLCount && b >= kVBase && b < kVBase + kVCount)
        return kSBase + ((a - kLBase) * kVCount + (b - kVBase)) * kTCount;
    // A trailing consonant joins only an LV syllable (index a multiple of 28), and TBase itself is
    // excluded. For example, U+AC00 with U+11A8 gives U+AC01.
    if (a >= kSBase && a < kSBase + kSCount && (a - kSBase) % kTCount == 0 && b > kTBase &&
        b < kTBase + kTCount)
        return a + (b - kTBase);
    const auto* end = std::end(kCompositionPairs);
    const auto* it =
        std::lower_bound(std::begin(kCompositionPairs), end, CompositionPair{a, b, 0},
                         [](const CompositionPair& x, const CompositionPair& y) {
                             return x.first != y.first ? x.first < y.first : x.second < y.second;
                         });
    return (it != end && it->first == a && it->second == b) ? it->composed : 0;
}

}  // namespace

void composeNfc(std::vector<char32_t>& cps) {
    // Canonical order: a stable sort of each run of non-starters by combining class.
    for (std::size_t i = 0; i < cps.size();) {
        if (combiningClass(cps[i]) == 0) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < cps.size() && combiningClass(cps[j]) != 0) ++j;
        std::stable_sort(
            cps.begin() + std::ptrdiff_t(i), cps.begin() + std::ptrdiff_t(j),
            [](char32_t a, char32_t b) { return combiningClass(a) < combiningClass(b); });
        i = j;
    }
    if (cps.size() < 2) return;
    // Composition works in place: `out` is the write index and `starter` the index of the last
    // kept starter. A successful pair overwrites the starter and drops c.
    std::size_t starter = 0;
    bool haveStarter = combiningClass(cps[0]) == 0;
    // Until a starter is seen, nothing composes.
    std::uint8_t lastClass = haveStarter ? 0 : 255;
    std::size_t out = 1;
    for (std::size_t i = 1; i < cps.size(); ++i) {
        const char32_t c = cps[i];
        const std::uint8_t cc = combiningClass(c);
        // Not blocked: nothing between the starter and c, or everything between has a lower
        // non-zero class.
        const bool adjacent = out == starter + 1;
        // Adjacency also lets two starters combine, as Hangul L and V (both class 0) do. A
        // composition leaves lastClass unchanged, so later marks are tested against the same mark
        // between.
        if (haveStarter && (adjacent || (lastClass != 0 && lastClass < cc))) {
            if (char32_t composed = composePair(cps[starter], c)) {
                cps[starter] = composed;
                continue;
            }
        }
        // An uncomposed starter becomes the new composition target.
        if (cc == 0) {
            starter = out;
            haveStarter = true;
            lastClass = 0;
        } else {
            lastClass = cc;
        }
        cps[out++] = c;
    }
    cps.resize(out);
}

std::string nameToUtf8(const std::uint8_t* p, std::size_t units) {
    std::string out;
    appendName(out, p, units);
    return out;
}

std::string utf8ToNfc(std::string_view utf8) {
    const std::u16string u = utf8ToUtf16(utf8);
    std::string be;
    be.reserve(2 * u.size());
    for (char16_t c : u) {
        be.push_back(char(c >> 8));
        be.push_back(char(c & 0xFF));
    }
    // Passes the count of UTF-16 units, not bytes.
    return nameToUtf8(reinterpret_cast<const std::uint8_t*>(be.data()), u.size());
}

void appendName(std::string& out, const std::uint8_t* p, std::size_t units) {
    // Most names are plain ASCII: no decoding buffer, nothing to compose.
    bool ascii = true;
    for (std::size_t i = 0; i < units && ascii; ++i) {
        const std::uint16_t u = be16(p + 2 * i);
        // Zero units fail the test because the slow path maps them to '^'.
        ascii = u != 0 && u < 0x80;
    }
    if (ascii) {
        const std::size_t at = out.size();
        out.resize(at + units);
        // A big-endian unit below 0x80 has a zero high byte, so the low byte is the character.
        for (std::size_t i = 0; i < units; ++i) out[at + i] = char(p[2 * i + 1]);
        return;
    }
    // Reused across calls on each thread, so a name does not allocate a new buffer.
    thread_local std::vector<char32_t> cps;
    cps.clear();
    for (std::size_t i = 0; i < units; ++i) {
        const char32_t u = be16(p + 2 * i);
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
            const char32_t v = be16(p + 2 * (i + 1));
            if (v >= 0xDC00 && v <= 0xDFFF) {
                // Example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
                cps.push_back(0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
                ++i;
                continue;
            }
        }
        // A surrogate not in a valid high-low pair becomes U+FFFD.
        if (u >= 0xD800 && u <= 0xDFFF)
            cps.push_back(0xFFFD);
        else
            cps.push_back(u == 0 ? U'^' : u);
    }
    composeNfc(cps);
    for (char32_t c : cps) appendUtf8(out, std::uint32_t(c));
}

}  // namespace mudlark::hfsplus
