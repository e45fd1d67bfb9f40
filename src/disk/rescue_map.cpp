#include "disk/rescue_map.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace mudlark {

namespace {

// One number as ddrescue writes and reads them: decimal, 0x hexadecimal or 0 octal.
bool number(const std::string& word, std::uint64_t& out) {
    if (word.empty() || word[0] == '-' || word[0] == '+') return false;
    errno = 0;
    char* end = nullptr;
    unsigned long long v = std::strtoull(word.c_str(), &end, 0);
    if (errno != 0 || !end || *end != '\0') return false;
    out = v;
    return true;
}

bool validStatus(const std::string& w) {
    return w.size() == 1 && std::string_view("?*/-+").find(w[0]) != std::string_view::npos;
}

}  // namespace

const char* RescueMap::statusText(char status) {
    switch (status) {
        case '?':
            return "non-tried";
        case '*':
            return "non-trimmed";
        case '/':
            return "non-scraped";
        case '-':
            return "bad sector";
        case '+':
            return "rescued";
        default:
            return "not in the map";
    }
}

bool RescueMap::parse(std::string_view text, std::string* error) {
    blocks_.clear();
    auto fail = [&](std::size_t line, const std::string& why) {
        if (error) *error = "line " + std::to_string(line) + ": " + why;
        blocks_.clear();
        return false;
    };
    std::istringstream in{std::string(text)};
    std::string line;
    std::size_t lineNo = 0;
    bool haveStatusLine = false;
    while (std::getline(in, line)) {
        ++lineNo;
        if (auto hash = line.find('#'); hash != std::string::npos) line.resize(hash);
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string x; words >> x;) w.push_back(x);
        if (w.empty()) continue;
        if (!haveStatusLine) {
            // current_pos current_status [current_pass]
            std::uint64_t pos = 0;
            if (w.size() < 2 || w.size() > 3 || !number(w[0], pos))
                return fail(lineNo, "not a ddrescue map file (expected \"current_pos status\")");
            haveStatusLine = true;
            continue;
        }
        Block b;
        if (w.size() != 3 || !number(w[0], b.pos) || !number(w[1], b.size) || !validStatus(w[2]))
            return fail(lineNo, "expected \"pos size status\" with status one of ? * / - +");
        if (b.size == 0) continue;
        if (b.pos + b.size < b.pos) return fail(lineNo, "block runs past the largest offset");
        b.status = w[2][0];
        blocks_.push_back(b);
    }
    if (!haveStatusLine) return fail(lineNo, "not a ddrescue map file (no blocks)");
    std::sort(blocks_.begin(), blocks_.end(),
              [](const Block& a, const Block& b) { return a.pos < b.pos; });
    // ddrescue never writes overlapping blocks; a hand-edited map might. Where two overlap the
    // later-starting one is cut, and a rescued block never wins over a missing one.
    std::vector<Block> clean;
    for (Block b : blocks_) {
        if (!clean.empty()) {
            Block& prev = clean.back();
            const std::uint64_t prevEnd = prev.pos + prev.size;
            if (b.pos < prevEnd) {
                const std::uint64_t end = b.pos + b.size;
                if (prev.status == '+' && b.status != '+')
                    prev.size = b.pos - prev.pos;
                else if (end <= prevEnd)
                    continue;
                else {
                    b.size = end - prevEnd;
                    b.pos = prevEnd;
                }
                if (prev.size == 0) clean.pop_back();
            }
        }
        clean.push_back(b);
    }
    blocks_ = std::move(clean);
    return true;
}

bool RescueMap::load(const std::string& path, std::string* error) {
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        if (error) *error = "cannot read the map file " + path;
        return false;
    }
    std::ostringstream ss;
    ss << f.rdbuf();
    std::string why;
    if (!parse(ss.str(), &why)) {
        if (error) *error = path + ": " + why;
        return false;
    }
    return true;
}

bool RescueMap::firstMissing(std::uint64_t offset, std::uint64_t count, Block& missing) const {
    if (count == 0) return false;
    const std::uint64_t end = offset + count < offset ? UINT64_MAX : offset + count;
    // The first block that ends after `offset`.
    auto it = std::upper_bound(blocks_.begin(), blocks_.end(), offset,
                               [](std::uint64_t o, const Block& b) { return o < b.pos + b.size; });
    std::uint64_t at = offset;
    for (; at < end; ++it) {
        if (it == blocks_.end() || it->pos > at) {
            // A stretch the map does not mention.
            const std::uint64_t stop = it == blocks_.end() ? end : std::min(end, it->pos);
            missing = {at, stop - at, '\0'};
            return true;
        }
        const std::uint64_t bEnd = std::min(end, it->pos + it->size);
        if (it->status != '+') {
            missing = {at, bEnd - at, it->status};
            return true;
        }
        at = bEnd;
    }
    return false;
}

std::uint64_t RescueMap::rescuedBytes() const {
    std::uint64_t n = 0;
    for (const auto& b : blocks_)
        if (b.status == '+') n += b.size;
    return n;
}

}  // namespace mudlark
