/*
 * Checks, repairs, trims, escapes and measures UTF-8 text held as bytes. Validation, lossy
 * decoding and trimming all step through the text with one sequence checker, so they agree on what
 * counts as valid. Escaping and UTF-16 counting look at byte patterns directly and do not
 * validate. No function keeps state between calls, and the trimming ones return views into the
 * caller's text, which must outlive them.
 */
#include "base/text.hpp"

#include <cstdint>

#include <fmt/format.h>

namespace brenvik {

namespace {

// Length of the valid UTF-8 sequence at `s[i]`, or 0 when it is not valid (the WHATWG rule: the
// maximal invalid prefix is replaced by one U+FFFD, which `utf8_lossy` follows by skipping one
// byte at a time through a bad sequence's valid-looking prefix).
size_t valid_sequence_length(std::string_view s, size_t i, size_t& bad_prefix) {
    const auto byte = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
    const uint8_t b0 = byte(i);
    // Even a bad first byte counts as one, so a caller that skips by this value always moves
    // forward.
    bad_prefix = 1;
    if (b0 < 0x80) return 1;
    size_t need;
    // Bounds for the second byte only; later bytes always span 0x80 to 0xBF.
    uint8_t lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        // After E0 a lower second byte would be an overlong form; after ED a higher one would
        // encode a UTF-16 surrogate.
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        // F0 again excludes overlong forms, and F4 stops at U+10FFFF.
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        // Stray continuation bytes, the overlong leads C0 and C1, and F5 upwards.
        return 0;
    }
    for (size_t k = 1; k <= need; ++k) {
        if (i + k >= s.size()) return 0;
        const uint8_t b = byte(i + k);
        if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) return 0;
        // Counts the bytes accepted so far: E2 82 41 fails at 41 with a prefix of 2, so utf8_lossy
        // writes one U+FFFD and resumes at 41.
        bad_prefix = k + 1;
    }
    return need + 1;
}

// Needs a length that valid_sequence_length returned, as nothing is checked here. E2 82 AC gives
// 0x2000 | 0x80 | 0x2C = U+20AC.
uint32_t decode_at(std::string_view s, size_t i, size_t len) {
    const auto b = [&](size_t k) { return static_cast<uint32_t>(static_cast<uint8_t>(s[i + k])); };
    switch (len) {
        case 1:
            return b(0);
        case 2:
            return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
        case 3:
            return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
        default:
            return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) |
                   (b(3) & 0x3F);
    }
}

bool is_white_space(uint32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    size_t i = 0;
    while (i < bytes.size()) {
        size_t bad_prefix;
        size_t len = valid_sequence_length(bytes, i, bad_prefix);
        if (len == 0) {
            out += "\xEF\xBF\xBD";
            i += bad_prefix;
        } else {
            out.append(bytes.substr(i, len));
            i += len;
        }
    }
    return out;
}

bool is_valid_utf8(std::string_view bytes) {
    size_t i = 0;
    while (i < bytes.size()) {
        size_t bad_prefix;
        size_t len = valid_sequence_length(bytes, i, bad_prefix);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

std::string_view trim_end_unicode(std::string_view text) {
    size_t end = text.size();
    while (end > 0) {
        // Steps back over continuation bytes to the lead byte of the last character.
        size_t start = end - 1;
        while (start > 0 && (static_cast<uint8_t>(text[start]) & 0xC0) == 0x80) --start;
        size_t bad;
        size_t len = valid_sequence_length(text, start, bad);
        // The sequence must end exactly at `end`: for "A" followed by a stray 80, the walk stops
        // at "A" with length 1, one byte short, and trimming ends.
        if (len == 0 || start + len != end || !is_white_space(decode_at(text, start, len))) break;
        end = start;
    }
    return text.substr(0, end);
}

std::string_view trim_unicode(std::string_view text) {
    text = trim_end_unicode(text);
    size_t start = 0;
    while (start < text.size()) {
        size_t bad;
        const size_t len = valid_sequence_length(text, start, bad);
        if (len == 0 || !is_white_space(decode_at(text, start, len))) break;
        start += len;
    }
    return text.substr(start);
}

std::string escape_controls(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<uint8_t>(text[i]);
        const bool c1 = c == 0xC2 && i + 1 < text.size() &&
                        static_cast<uint8_t>(text[i + 1]) >= 0x80 &&
                        static_cast<uint8_t>(text[i + 1]) <= 0x9F;
        if ((c < 0x20 && c != '\n') || c == 0x7F) {
            out += fmt::format("\\u{{{:x}}}", c);
        } else if (c1) {
            // The increment consumes the second byte, which would otherwise be copied out raw
            // after the escape.
            out += fmt::format("\\u{{{:x}}}", static_cast<uint8_t>(text[++i]));
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

size_t utf16_length(std::string_view utf8) {
    size_t units = 0;
    for (char ch : utf8) {
        const auto c = static_cast<uint8_t>(ch);
        // Every byte that is not a continuation starts a character, so F0 9F 98 80 counts 1 here
        // and 1 more below.
        if ((c & 0xC0) != 0x80) units += 1;
        if ((c & 0xF8) == 0xF0) units += 1;  // a 4-byte sequence is a surrogate pair
    }
    return units;
}

void append_utf8(std::string& out, char32_t c) {
    // Picks the shortest form, the only one valid_sequence_length accepts. U+00E9 takes two bytes:
    // C0 | 3 = C3, then 80 | 29 = A9.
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

}  // namespace brenvik
