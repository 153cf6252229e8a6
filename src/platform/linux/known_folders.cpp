// The Videos folder of the XDG user directories: XDG_VIDEOS_DIR from the environment, else from
// user-dirs.dirs in the configuration home, where a value is "$HOME/..." or an absolute path.

#include "platform/known_folders.hpp"

#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "base/paths.hpp"
#include "platform/files.hpp"
#include "platform/system.hpp"

namespace brenvik::platform {
namespace {

std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// The value of one line `XDG_VIDEOS_DIR="..."`, with $HOME expanded; nullopt for other lines.
std::optional<std::string> videos_entry(std::string_view line, const std::string& home) {
    const auto start = line.find_first_not_of(" \t");
    if (start == std::string_view::npos) return std::nullopt;
    line.remove_prefix(start);
    constexpr std::string_view key = "XDG_VIDEOS_DIR=";
    if (!line.starts_with(key)) return std::nullopt;
    line.remove_prefix(key.size());
    if (line.size() < 2 || line.front() != '"') return std::nullopt;
    const auto close = line.find('"', 1);
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view value = line.substr(1, close - 1);
    std::string out;
    if (value.starts_with("$HOME")) {
        if (home.empty()) return std::nullopt;
        out = home + std::string(value.substr(5));
    } else if (value.starts_with('/')) {
        out = std::string(value);
    } else {
        return std::nullopt;
    }
    // Escapes of the shell-like syntax: a backslash takes the next character as it is.
    std::string unescaped;
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (out[i] == '\\' && i + 1 < out.size()) ++i;
        unescaped += out[i];
    }
    // A folder equal to the home folder means the entry is switched off.
    while (unescaped.size() > 1 && unescaped.back() == '/') unescaped.pop_back();
    std::string home_trimmed = home;
    while (home_trimmed.size() > 1 && home_trimmed.back() == '/') home_trimmed.pop_back();
    if (unescaped == home_trimmed) return std::nullopt;
    return unescaped;
}

}  // namespace

std::optional<std::string> videos_dir() {
    if (std::string value = env("XDG_VIDEOS_DIR"); !value.empty()) return value;
    const std::string config_home = app_data_dir();
    if (config_home.empty()) return std::nullopt;
    // A file that cannot be read holds no entry.
    const auto text = read_file(join_path(config_home, "user-dirs.dirs"));
    if (!text) return std::nullopt;
    const std::string home = env("HOME");
    std::optional<std::string> found;
    for (std::string_view rest = *text; !rest.empty();) {
        const size_t end = std::min(rest.find('\n'), rest.size());
        if (auto entry = videos_entry(rest.substr(0, end), home))
            found = std::move(entry);  // the last one wins
        rest.remove_prefix(std::min(end + 1, rest.size()));
    }
    return found;
}

std::string user_profile_dir() {
    return env("HOME");
}

}  // namespace brenvik::platform
