#pragma once
// Paths are held as text. Joining inserts one separator unless the base is empty or already ends
// with one; an empty base gives the name alone (a relative path).

#include <filesystem>
#include <string>
#include <string_view>

namespace brenvik {

inline constexpr char PATH_SEPARATOR =
    static_cast<char>(std::filesystem::path::preferred_separator);

std::string join_path(std::string_view base, std::string_view name);

// The folder part of a path, empty when the path has none.
std::string parent_path(std::string_view path);

// A path held as UTF-8 text as a filesystem path, and back. std::filesystem takes char text in the
// ANSI code page on Windows, which would garble every name outside ASCII. Never throws.
std::filesystem::path fs_path(std::string_view utf8);
std::string utf8_path(const std::filesystem::path& path);

}  // namespace brenvik
