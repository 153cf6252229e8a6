/*
 * Lower-cases text by decoding it to code points, mapping them one at a time and encoding the
 * results. The decoder does no checking of its own and relies on utf8_lossy having repaired the
 * text first. Case data comes from a fixed C.UTF-8 locale, so the user's locale has no influence.
 */
#include "audio/lower_case.hpp"

#include <locale.h>
#include <wctype.h>

#include <vector>

#include "base/text.hpp"

namespace brenvik::audio {
namespace {

// Needs well-formed UTF-8, because the lead byte alone decides how many bytes are read. The bytes
// C3 A9 give (3 << 6) | 0x29 = 0xE9.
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

// Appends the shortest UTF-8 form, six bits per trailing byte: U+20AC becomes E2 82 AC.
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

locale_t unicode_ctype() {
    // Built into glibc; made once, never freed.
    static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return loc;
}

bool is_cased(char32_t c, locale_t loc) {
    const auto w = static_cast<wint_t>(c);
    return iswupper_l(w, loc) || iswlower_l(w, loc);
}

}  // namespace

std::string to_lower_unicode(std::string_view text) {
    const std::vector<char32_t> chars = decode(utf8_lossy(text));
    const locale_t loc = unicode_ctype();
    std::string out;
    // Only a first estimate, as the result can be longer: U+0130 takes two bytes, its replacement
    // three.
    out.reserve(text.size());
    for (size_t i = 0; i < chars.size(); ++i) {
        const char32_t c = chars[i];
        if (c == U'\u0130') {
            encode(U'i', out);
            encode(U'\u0307', out);
        } else if (c == U'\u03A3') {
            // The end of a word is judged by the direct neighbours in the undecorated input, so a
            // sigma standing alone, with nothing cased before it, becomes the ordinary small
            // sigma.
            const bool after_cased = i > 0 && is_cased(chars[i - 1], loc);
            const bool before_cased = i + 1 < chars.size() && is_cased(chars[i + 1], loc);
            encode(after_cased && !before_cased ? U'\u03C2' : U'\u03C3', out);
        } else if (loc != static_cast<locale_t>(0)) {
            encode(static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), loc)), out);
        } else {
            encode(c < 0x80 && c >= U'A' && c <= U'Z' ? c + 32 : c, out);
        }
    }
    return out;
}

}  // namespace brenvik::audio
