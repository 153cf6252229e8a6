#include "clip/name.hpp"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "base/paths.hpp"
#include "config/config.hpp"
#include "log/log.hpp"
#include "platform/files.hpp"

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

constexpr std::string_view TARGET = "brenvik::clip";

// Any error from the query counts as a free name, so an unreachable folder ends the search in
// clip_path at once instead of keeping it running.
bool exists(const std::string& path) {
    std::error_code ec;
    (void)std::filesystem::status(fs_path(path), ec);
    return !ec;
}

// The longest start of `name`, whole characters only, that fits into one file name with `suffix`.
std::string_view name_that_fits(std::string_view name, std::string_view suffix) {
    const size_t suffix_length = platform::file_name_length(suffix);
    size_t length = 0;
    size_t end = 0;
    while (end < name.size()) {
        uint32_t cp = 0;
        const size_t step = std::max<size_t>(decode_utf8(name, end, cp), 1);
        length += platform::file_name_length(name.substr(end, step));
        if (length + suffix_length > platform::MAX_FILE_NAME_LENGTH) break;
        end += step;
    }
    return name.substr(0, end);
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

    // A name the file system refuses would fail only at the end of the save, and every save
    // after it, so it is cut to fit together with its extension and number.
    std::string file_name;
    bool cut = false;
    const auto candidate = [&](std::string_view suffix) {
        const std::string_view stem = name_that_fits(name, suffix);
        cut = stem.size() < name.size();
        file_name = fmt::format("{}{}", stem, suffix);
        return join_path(folder, file_name);
    };
    std::string path = candidate(".mp4");
    for (uint32_t n = 2; exists(path); ++n) path = candidate(fmt::format(" ({}).mp4", n));
    if (cut)
        log::warn(TARGET,
                  "output.filename gives a name too long for the file system; it is cut to {}",
                  file_name);
    return path;
}

}  // namespace brenvik::clip
