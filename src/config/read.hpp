#pragma once
// Reading a TOML text into a `Config`, strictly about names and kinds and lenient about absence,
// or into a generic table. Nothing here logs or touches a file; value ranges are checked later by
// `load_config`.

#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.hpp"
#include "config/config.hpp"

namespace brenvik {

// Kept beside `Error` because it says where the reader stopped (line, column and key), which the
// reader's tests check; callers show the message alone.
struct ConfigReadError {
    std::string message;  // the only part callers show
    uint32_t line = 0;    // 1-based; 0 when unknown
    uint32_t column = 0;
    std::vector<std::string> key_path;  // outermost first

    bool operator==(const ConfigReadError&) const = default;
};

// Reads the whole text. The first fault in reading order (sections, then keys, each in byte order
// of their names) is the result; no partly read configuration is ever returned.
Expected<Config, ConfigReadError> parse_config(std::string_view text);

// A TOML value of any kind, as `parse_config_table` gives it.
struct TomlValue;
using TomlArray = std::vector<TomlValue>;
using TomlTable = std::map<std::string, TomlValue>;
struct TomlDateTime {
    std::string text;  // as the reader writes it
    bool operator==(const TomlDateTime&) const = default;
};
struct TomlValue {
    std::variant<std::string, int64_t, double, bool, TomlDateTime, TomlArray, TomlTable> value;
    bool operator==(const TomlValue&) const;
};

// Reads the text into a generic table; checks no names.
Expected<TomlTable, ConfigReadError> parse_config_table(std::string_view text);

}  // namespace brenvik
