#include "app/hotkey_text.hpp"

#include <locale.h>
#include <wctype.h>

#include "base/text.hpp"

namespace brenvik::app {

namespace {

// Decodes valid UTF-8 (the configuration reader only gives valid text).
std::u32string decode(std::string_view s) {
    std::u32string out;
    for (size_t i = 0; i < s.size();) {
        const auto b = static_cast<uint8_t>(s[i]);
        const size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        char32_t c = len == 1 ? b : len == 2 ? b & 0x1F : len == 3 ? b & 0x0F : b & 0x07;
        for (size_t k = 1; k < len && i + k < s.size(); ++k)
            c = (c << 6) | (static_cast<uint8_t>(s[i + k]) & 0x3F);
        out.push_back(c);
        i += len;
    }
    return out;
}

void encode(char32_t c, std::string& out) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// The C.UTF-8 locale carries the Unicode case tables, whatever the user's locale is.
locale_t unicode_ctype() {
    static const locale_t l = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return l;
}

char32_t simple_lower(char32_t c, locale_t l) {
    if (c < 0x80) return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c;
    return l ? static_cast<char32_t>(::towlower_l(static_cast<wint_t>(c), l)) : c;
}

bool is_cased(char32_t c, locale_t l) {
    return l &&
           (::iswupper_l(static_cast<wint_t>(c), l) || ::iswlower_l(static_cast<wint_t>(c), l));
}

// Full lower-casing: the one-to-one mappings plus the two special ones that apply in every
// language, the dotted capital I and the final form of sigma.
std::string to_lower_full(std::string_view text) {
    const locale_t l = unicode_ctype();
    const std::u32string s = decode(text);
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        const char32_t c = s[i];
        if (c == U'\u0130') {
            out += "i\u0307";
        } else if (c == U'\u03A3') {
            const bool after_letter = i > 0 && is_cased(s[i - 1], l);
            const bool before_letter = i + 1 < s.size() && is_cased(s[i + 1], l);
            encode(after_letter && !before_letter ? U'\u03C2' : U'\u03C3', out);
        } else {
            encode(simple_lower(c, l), out);
        }
    }
    return out;
}

}  // namespace

std::string normalize_hotkey_token(std::string_view token) {
    std::string lower = to_lower_full(trim_unicode(token));
    if (lower == "win" || lower == "windows") return "super";
    return lower;
}

std::vector<std::string> hotkey_tokens(std::string_view text) {
    std::vector<std::string> tokens;
    for (size_t start = 0;;) {
        const size_t plus = text.find('+', start);
        tokens.push_back(normalize_hotkey_token(text.substr(start, plus - start)));
        if (plus == std::string_view::npos) return tokens;
        start = plus + 1;
    }
}

Result<platform::Hotkey> parse_configured_hotkey(std::string_view text) {
    const auto tokens = hotkey_tokens(text);
    std::string joined;
    for (size_t i = 0; i < tokens.size(); ++i) {
        if (i > 0) joined += '+';
        joined += tokens[i];
    }
    auto hotkey = platform::parse_hotkey(joined);
    if (!hotkey) return make_error("hotkey \"{}\" is not valid", text);
    return *hotkey;
}

Result<void> hotkey_unavailable(Result<void> registration, std::string_view text) {
    return with_context(std::move(registration), fmt::format("hotkey {} is not available", text));
}

}  // namespace brenvik::app
