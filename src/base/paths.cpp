#include "base/paths.hpp"

#include <type_traits>

#include "base/text.hpp"

namespace brenvik {

namespace {
bool is_separator(char c) {
    return c == '/' || c == PATH_SEPARATOR;
}
}  // namespace

std::string join_path(std::string_view base, std::string_view name) {
    std::string out(base);
    if (!out.empty() && !is_separator(out.back())) out += PATH_SEPARATOR;
    out += name;
    return out;
}

std::string parent_path(std::string_view path) {
    size_t end = path.size();
    while (end > 0 && !is_separator(path[end - 1])) --end;
    if (end == 0) return {};
    // Keep a lone root separator, drop a trailing one otherwise.
    size_t keep = end;
    while (keep > 1 && is_separator(path[keep - 1])) --keep;
    return std::string(path.substr(0, keep));
}

std::filesystem::path fs_path(std::string_view utf8) {
    // Where the system's paths are bytes, any bytes stay as they are; a conversion to UTF-16
    // would throw on invalid UTF-8, which becomes U+FFFD instead.
    if constexpr (std::is_same_v<std::filesystem::path::value_type, char>) {
        return std::filesystem::path(std::string(utf8));
    } else {
        const std::string valid = utf8_lossy(utf8);
        return std::filesystem::path(std::u8string(valid.begin(), valid.end()));
    }
}

std::string utf8_path(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

}  // namespace brenvik
