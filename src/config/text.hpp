#pragma once
// The configuration file is written for people and never serialised from a `Config`: changes are
// line edits of its text, so comments and the user's own lines survive. Edited texts have LF line
// ends and one final line feed.
//
// Sections and keys are found by their lines: a section written without a header line of its own
// (inline table, dotted keys, array form) or a quoted or dotted key is not recognised, and an edit
// then adds a second definition that the reader refuses; files in the default text's form behave.

#include <expected>
#include <string>
#include <string_view>

#include "config/text_file.hpp"

namespace brenvik {

// The commented default configuration; its values are those of `Config::defaults()`.
extern const std::string_view DEFAULT_CONFIG_TEXT;

// The file's text; `DEFAULT_CONFIG_TEXT` when the file (or its folder) does not exist.
Expected<std::string, IoError> read_config_text(const std::string& path);

// Replaces the first line of `key` in `section` by "key = value" (`value` is TOML text, inserted
// as it stands), or inserts it after the section's last header, or appends the section.
std::string set_config_entry(std::string_view text, std::string_view section, std::string_view key,
                             std::string_view value);

// The text as a TOML basic string, quotes included.
std::string toml_string(std::string_view text);

std::string set_start_with_windows_entry(std::string_view text, bool on);

// Inserts every key of the default text that the file lacks, with its comment lines, and
// rewrites the file when anything was added. A file that is missing, unreadable or not accepted by
// the reader is left alone without a word. Logs the outcome of a write under "brenvik::config".
void add_new_config_entries(const std::string& path);

}  // namespace brenvik
