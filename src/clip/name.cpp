/*
 * Turns a strftime pattern and a local time into a path for a new clip. clip_path sanitizes the
 * formatted text rather than the pattern, so a colon or slash that formatting brings in is
 * replaced too. The folder is joined on only afterwards, which leaves its own separators intact.
 */
#include "clip/name.hpp"

#include <cstdint>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "base/paths.hpp"
#include "config/config.hpp"

namespace brenvik::clip {

namespace {

// Length of the UTF-8 sequence at `s[i]` and its code point; 0 when `s` does not hold
// a valid one at `i`.
size_t decode_utf8(std::string_view s, size_t i, uint32_t& cp) {
    const auto b = [&](size_t k) { return static_cast<uint8_t>(s[i + k]); };
    const uint8_t lead = b(0);
    size_t len;
    if (lead < 0x80) {
        cp = lead;
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        len = 2;
        cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        len = 3;
        cp = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        len = 4;
        cp = lead & 0x07;
    } else {
        return 0;
    }
    if (i + len > s.size()) return 0;
    // Each continuation byte adds six bits. Its range doesn't depend on the lead byte, so E0 80 AF
    // decodes to 0x2F and is replaced like a plain slash.
    for (size_t k = 1; k < len; ++k) {
        if ((b(k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b(k) & 0x3F);
    }
    return len;
}

bool replaced(uint32_t cp) {
    switch (cp) {
        case '<':
        case '>':
        case ':':
        case '"':
        case '/':
        case '\\':
        case '|':
        case '?':
        case '*':
            return true;
        default:
            return cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F);
    }
}

// Any error from the query counts as a free name, so an unreachable folder ends the search in
// clip_path at once instead of keeping it running.
bool exists(const std::string& path) {
    std::error_code ec;
    (void)std::filesystem::status(fs_path(path), ec);
    return !ec;
}

}  // namespace

std::string sanitize_file_name(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        uint32_t cp = 0;
        size_t len = decode_utf8(text, i, cp);
        if (len == 0) {
            // Not UTF-8: the byte goes through as it is.
            out += text[i++];
            continue;
        }
        if (replaced(cp))
            out += '_';
        else
            out.append(text.substr(i, len));
        i += len;
    }
    return out;
}

std::string clip_path(std::string_view folder, std::string_view pattern, const LocalDateTime& now) {
    if (pattern.empty() || has_invalid_strftime_item(pattern)) pattern = DEFAULT_FILENAME_PATTERN;
    const std::string name = sanitize_file_name(format_strftime(pattern, now));

    std::string candidate = join_path(folder, fmt::format("{}.mp4", name));
    // The first candidate carries no number, so the names tried are "clip.mp4", "clip (2).mp4",
    // "clip (3).mp4" and so on.
    for (uint32_t n = 2; exists(candidate); ++n)
        candidate = join_path(folder, fmt::format("{} ({}).mp4", name, n));
    return candidate;
}

}  // namespace brenvik::clip
