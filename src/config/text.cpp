/*
 * Holds the built-in configuration and edits configuration text as a list of lines, so whatever an
 * edit does not touch keeps its wording. Each edit splits the text, finds its place by comparing
 * trimmed header names and keys, changes or inserts lines, and joins them again with LF. The
 * built-in text serves twice: as the result for a missing file, and as the template that is walked
 * line by line to find entries a user's file lacks. That second use leans on its layout, with
 * comments starting in the first column directly above their entry.
 */
#include "config/text.hpp"

#include <algorithm>
#include <optional>

#include <fmt/format.h>
#include <vector>

#include "config/read.hpp"
#include "log/log.hpp"

namespace brenvik {

// 65 lines, 2,093 bytes, ASCII, LF line ends.
constexpr std::string_view DEFAULT_CONFIG_TEXT_VALUE =
    R"toml(# brenvik configuration. Applied when this file is saved.
# A change in backlog.seconds, [video] or [audio] restarts recording and clears the backlog.

[general]
# Start brenvik when the user signs in.
start_with_windows = false

[hotkeys]
# save writes the backlog to a file, save_short only its last backlog.short_clip_length seconds.
# Empty: no hotkey. Modifiers: Ctrl, Alt, Shift, Win.
# Keys: A to Z, 0 to 9, F1 to F24, Home, End, Insert, Delete, PageUp, PageDown, Pause, ScrollLock, PrintScreen.
save = "Alt+F10"
save_short = "Alt+F9"

[output]
# Folder for clips. Empty: the Videos folder of the user, subfolder brenvik.
dir = ""
# File name without extension. Date and time fields as in strftime.
filename = "brenvik_%Y-%m-%d_%H-%M-%S"

[backlog]
# Length of a clip in seconds, 10 to 600. Memory use is about bitrate_mbit * seconds / 8 MB.
seconds = 120
# Length of a short clip in seconds, 5 to 600, at most the backlog. Also starts at a keyframe.
short_clip_length = 30

[video]
# 0: primary monitor. 1 and up: as listed in brenvik.log.
monitor = 0
# Size of the clip. 0: size of the monitor.
width = 0
height = 0
fps = 60
# auto, h264, hevc or av1. auto: av1 where the GPU encodes it, otherwise h264, or hevc
# where size and frame rate exceed h264.
codec = "auto"
# auto, amf (AMD) or nvenc (NVIDIA).
encoder = "auto"
# Upper limit in Mbit/s.
bitrate_mbit = 20
# Record the mouse pointer.
cursor = true

[audio]
# Record what other programs play.
system = true
# Record the microphone.
mic = true
# Part of the microphone name. Empty: default input device.
mic_device = ""
# mixed: one audio track. separate: system audio in track 1, microphone in track 2.
tracks = "mixed"
mic_gain_db = 0.0
# off, low, medium, high or max. low removes background noise. medium to max also mute the
# microphone while nobody speaks, max the most: for breaths and keyboard sounds.
mic_noise_reduction = "low"
# Per track, in kbit/s.
bitrate_kbit = 192

[notify]
# Confirm a saved clip by sound and by notification.
sound = true
toast = true
# Volume of the sound in percent, 0 to 100.
volume = 15
)toml";
// Constant-initialised from the literal above, so other static initialisers can read it. A
// namespace-scope const would be local to this source; the extern declaration in text.hpp gives it
// external linkage.
const std::string_view DEFAULT_CONFIG_TEXT = DEFAULT_CONFIG_TEXT_VALUE;

namespace {

// Decodes one UTF-8 White_Space character at the start or end of the text; its length, or 0.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

std::size_t white_space_prefix(std::string_view s) {
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    if (s.empty()) return 0;
    if (b(0) < 0x80) return is_white_space(b(0)) ? 1 : 0;
    // After the lead byte C2 the second byte equals the code point, so it is tested undecoded: C2
    // A0 is U+00A0, the no-break space.
    if (s.size() >= 2 && b(0) == 0xC2) return is_white_space(b(1)) ? 2 : 0;  // U+0080..U+00BF
    // The remaining white space characters all start with E1, E2 or E3 and take three bytes, so
    // other lead bytes need no decoding.
    if (s.size() >= 3 && (b(0) == 0xE1 || b(0) == 0xE2 || b(0) == 0xE3) && (b(1) & 0xC0) == 0x80 &&
        (b(2) & 0xC0) == 0x80) {
        // E2 80 89 gives 0x2000 | 0x000 | 0x09 = U+2009, the thin space.
        const char32_t c = ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
        return is_white_space(c) ? 3 : 0;
    }
    return 0;
}

std::size_t white_space_suffix(std::string_view s) {
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const std::size_t n = s.size();
    if (n == 0) return 0;
    if (b(n - 1) < 0x80) return is_white_space(b(n - 1)) ? 1 : 0;
    if (n >= 2 && b(n - 2) == 0xC2 && is_white_space(b(n - 1))) return 2;
    // The length must be exactly 3: with a space followed by a two-byte letter, the prefix test
    // returns 1 for the space, which does not end the text.
    if (n >= 3 && white_space_prefix(s.substr(n - 3)) == 3) return 3;
    return 0;
}

// Strips one character per pass until neither end matches. The result is a view into the caller's
// storage and must not outlive it.
std::string_view trim(std::string_view s) {
    while (std::size_t n = white_space_prefix(s)) s.remove_prefix(n);
    while (std::size_t n = white_space_suffix(s)) s.remove_suffix(n);
    return s;
}

// Lines split at LF, a CR before the LF going with it; the final LF starts no further line.
std::vector<std::string> split_lines(std::string_view text) {
    std::vector<std::string> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A CR on a last line without LF is kept, as it belongs to no line end.
        if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        lines.emplace_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// Every line gets an LF, so a text that lacked the final one gains it; no lines give an empty
// text.
std::string join_lines(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) {
        text += line;
        text += '\n';
    }
    return text;
}

// The name of a header line: the trimmed text between "[" and the first "]".
std::optional<std::string_view> header_name(std::string_view line) {
    const std::string_view t = trim(line);
    if (!t.starts_with('[')) return std::nullopt;
    // Text after the bracket is ignored, so "[ video ] # screen" yields "video".
    const auto close = t.find(']', 1);
    if (close == std::string_view::npos) return std::nullopt;
    return trim(t.substr(1, close - 1));
}

// Without "=" the whole trimmed line is returned. A commented-out "# fps = 60" yields "# fps" and
// so does not match fps.
std::string_view line_key(std::string_view line) {
    return trim(line.substr(0, line.find('=')));
}

}  // namespace

Expected<std::string, IoError> read_config_text(const std::string& path) {
    auto text = read_text_file(path);
    // Other read errors go to the caller, so an existing but unreadable file is not mistaken for a
    // missing one.
    if (!text && text.error().not_found) return std::string(DEFAULT_CONFIG_TEXT);
    return text;
}

std::string set_config_entry(std::string_view text, std::string_view section, std::string_view key,
                             std::string_view value) {
    std::string new_line = std::string(key) + " = " + std::string(value);
    std::vector<std::string> lines = split_lines(text);
    bool in_section = false;
    std::optional<std::size_t> last_header;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (const auto name = header_name(lines[i])) {
            // Set anew at each header, so an equally named key in another section is passed over.
            in_section = *name == section;
            if (in_section) last_header = i;
        } else if (in_section && line_key(trim(lines[i])) == key) {
            // The whole line is replaced, including its indentation and any comment after the
            // value.
            lines[i] = std::move(new_line);
            return join_lines(lines);
        }
    }
    if (last_header) {
        // Placed directly below the header, where it cannot fall into a following section: adding
        // y = 2 to "[a]", "x = 1" gives "[a]", "y = 2", "x = 1".
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(*last_header) + 1,
                     std::move(new_line));
    } else {
        lines.emplace_back();
        lines.push_back("[" + std::string(section) + "]");
        lines.push_back(std::move(new_line));
    }
    return join_lines(lines);
}

std::string toml_string(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        // Plain char may be signed; without the cast, UTF-8 bytes from 0x80 up would be negative
        // and be escaped as control characters.
        const auto u = static_cast<unsigned char>(c);
        if (c == '\\' || c == '"') {
            out += '\\';
            out += c;
        } else if (u < 0x20 || u == 0x7F) {
            // Control characters cannot stand in a basic string; TOML's escapes can.
            switch (c) {
                case '\n':
                    out += "\\n";
                    break;
                case '\t':
                    out += "\\t";
                    break;
                case '\r':
                    out += "\\r";
                    break;
                default:
                    out += fmt::format("\\u{:04X}", u);
            }
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string set_start_with_windows_entry(std::string_view text, bool on) {
    return set_config_entry(text, "general", "start_with_windows", on ? "true" : "false");
}

// Walks the default text while position follows along in the user's lines, marking the last header
// or entry matched or inserted. New entries go right after it, which keeps them near their
// neighbours in the default order.
void add_new_config_entries(const std::string& path) {
    const auto text = read_text_file(path);
    if (!text || !parse_config(*text)) return;
    const auto table = parse_config_table(*text);
    if (!table) return;

    std::vector<std::string> user = split_lines(*text);
    std::string section;
    bool section_found = false;
    std::size_t position = 0;
    std::vector<std::string> pending;
    bool added = false;

    const auto find_header = [&](std::string_view name) -> std::optional<std::size_t> {
        for (std::size_t i = 0; i < user.size(); ++i)
            if (header_name(user[i]) == name) return i;
        return std::nullopt;
    };
    // Asks the parsed table rather than the lines, so a key counts as present however it is
    // spelled in the file.
    const auto key_present = [&](std::string_view key) {
        const auto s = table->find(section);
        if (s == table->end()) return false;
        const auto* keys = std::get_if<TomlTable>(&s->second.value);
        return keys && keys->contains(std::string(key));
    };

    for (const std::string& line : split_lines(DEFAULT_CONFIG_TEXT)) {
        if (const auto name = header_name(line)) {
            section = std::string(*name);
            const auto header = find_header(section);
            section_found = header.has_value();
            if (header) position = *header;
            pending.clear();
        } else if (line.starts_with('#')) {
            // Collects the comment lines directly above an entry; a header, a blank line or the
            // entry itself ends the run. A comment shared by two keys therefore travels with the
            // first.
            pending.push_back(line);
        } else if (line.find('=') != std::string::npos) {
            const std::string_view key = line_key(line);
            if (key_present(key)) {
                // Searches forward from the current place. If the user keeps the key further up,
                // nothing matches and position stays where it is.
                for (std::size_t i = section_found ? position + 1 : 0; i < user.size(); ++i) {
                    if (line_key(user[i]) == key) {
                        position = i;
                        section_found = true;
                        break;
                    }
                }
            } else {
                if (section_found) {
                    position += 1;
                } else {
                    position = user.size();
                    // The section is missing, so a blank line and its header go ahead of the
                    // comments, and later keys of the section find it in place.
                    pending.insert(pending.begin(), {"", "[" + section + "]"});
                }
                // Counted before the entry is appended, so position + n is the entry's own line:
                // inserting one comment and a key at 11 puts the key at 12.
                const std::size_t n = pending.size();
                pending.push_back(line);
                user.insert(user.begin() + static_cast<std::ptrdiff_t>(position), pending.begin(),
                            pending.end());
                position += n;
                section_found = true;
                added = true;
            }
            pending.clear();
        } else {
            pending.clear();
        }
    }
    // With nothing added the file is not rewritten, so its line ends stay as they were.
    if (!added) return;
    if (auto written = write_text_file(path, join_lines(user)); !written) {
        log::warn("brenvik::config", "configuration: new entries not added: {}",
                  written.error().message);
        return;
    }
    log::info("brenvik::config", "configuration: new entries added to {}", path);
}

}  // namespace brenvik
