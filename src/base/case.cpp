/*
 * Lower-cases UTF-8 text by decoding it to code points, mapping each one and encoding the result
 * again. Most characters go through binary searches in sorted tables; U+0130 and capital sigma are
 * handled apart, because one grows into two code points and the other depends on its neighbours.
 */
#include "base/case.hpp"

#include <algorithm>
#include <vector>

#include "base/case_table.hpp"
#include "base/text.hpp"

namespace brenvik {
namespace {

// Does no bounds or validity checks, so the input must be valid UTF-8; the caller passes it
// through `utf8_lossy` first. For bytes C3 89, `extra` is 1, the lead gives 3, and (3 << 6) | 9 is
// U+00E9's capital, U+00C9.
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

char32_t simple_lower(char32_t c) {
    using case_table::LOWER_RUNS;
    const auto* end = LOWER_RUNS + case_table::LOWER_RUN_COUNT;
    // Finds the first run that starts after `c`, so only the run before it can hold `c`.
    const auto* run =
        std::upper_bound(LOWER_RUNS, end, c, [](char32_t v, const auto& r) { return v < r.first; });
    if (run == LOWER_RUNS) return c;
    --run;
    // A stride of 2 maps every second code point of a run; those between stay unchanged.
    if (c > run->last || (c - run->first) % run->stride != 0) return c;
    return static_cast<char32_t>(static_cast<int32_t>(c) + run->delta);
}

bool is_cased(char32_t c) {
    using case_table::CASED_RANGES;
    const auto* end = CASED_RANGES + case_table::CASED_RANGE_COUNT;
    const auto* range = std::upper_bound(CASED_RANGES, end, c,
                                         [](char32_t v, const auto& r) { return v < r.first; });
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
            append_utf8(out, U'i');
            append_utf8(out, U'\u0307');
        } else if (c == U'\u03A3') {
            // Only the direct neighbours count, read from the undecorated input; a sigma standing
            // alone becomes U+03C3.
            const bool after_cased = i > 0 && is_cased(chars[i - 1]);
            const bool before_cased = i + 1 < chars.size() && is_cased(chars[i + 1]);
            append_utf8(out, after_cased && !before_cased ? U'\u03C2' : U'\u03C3');
        } else {
            append_utf8(out, simple_lower(c));
        }
    }
    return out;
}

}  // namespace brenvik
