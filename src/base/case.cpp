#include "base/case.hpp"

#include <algorithm>
#include <vector>

#include "base/case_table.hpp"
#include "base/text.hpp"

namespace brenvik {
namespace {

std::vector<char32_t> decode(std::string_view utf8) {
    std::vector<char32_t> out;
    for (size_t i = 0; i < utf8.size();) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        int extra = b < 0x80 ? 0 : b < 0xE0 ? 1 : b < 0xF0 ? 2 : 3;
        char32_t c = extra == 0   ? b
                     : extra == 1 ? (b & 0x1F)
                     : extra == 2 ? (b & 0x0F)
                                  : (b & 0x07);
        for (int k = 1; k <= extra; ++k)
            c = (c << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        out.push_back(c);
        i += 1 + extra;
    }
    return out;
}

void encode(char32_t c, std::string& out) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

char32_t simple_lower(char32_t c) {
    using case_table::LOWER_RUNS;
    const auto* end = LOWER_RUNS + case_table::LOWER_RUN_COUNT;
    const auto* run = std::upper_bound(LOWER_RUNS, end, c, [](char32_t v, const auto& r) {
        return v < r.first;
    });
    if (run == LOWER_RUNS) return c;
    --run;
    if (c > run->last || (c - run->first) % run->stride != 0) return c;
    return static_cast<char32_t>(static_cast<int32_t>(c) + run->delta);
}

bool is_cased(char32_t c) {
    using case_table::CASED_RANGES;
    const auto* end = CASED_RANGES + case_table::CASED_RANGE_COUNT;
    const auto* range = std::upper_bound(CASED_RANGES, end, c, [](char32_t v, const auto& r) {
        return v < r.first;
    });
    return range != CASED_RANGES && c <= (range - 1)->last;
}

}  // namespace

std::string to_lower_unicode(std::string_view text) {
    const std::vector<char32_t> chars = decode(utf8_lossy(text));
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < chars.size(); ++i) {
        const char32_t c = chars[i];
        if (c == U'\u0130') {
            encode(U'i', out);
            encode(U'\u0307', out);
        } else if (c == U'\u03A3') {
            const bool after_cased = i > 0 && is_cased(chars[i - 1]);
            const bool before_cased = i + 1 < chars.size() && is_cased(chars[i + 1]);
            encode(after_cased && !before_cased ? U'\u03C2' : U'\u03C3', out);
        } else {
            encode(simple_lower(c), out);
        }
    }
    return out;
}

}  // namespace brenvik
