#pragma once
// Names of new clip files: the configured strftime pattern formatted with the local time, made
// safe as a file name inside the clip folder, numbered when the name is taken.

#include <string>
#include <string_view>

#include "base/strftime.hpp"

namespace brenvik::clip {

// The file for a clip saved at `now`. An empty or invalid pattern falls back to the default one.
// A name longer than the file system takes is cut at a character, so that it fits with its
// extension and number, with one warning. Never fails; a name the file system refuses for another
// reason makes the save itself fail.
std::string clip_path(std::string_view folder, std::string_view pattern, const LocalDateTime& now);

// Replaces each of < > : " / \ | ? * and every control character (U+0000-U+001F, U+007F-U+009F)
// by one "_", so the name can neither make subfolders nor leave its folder.
std::string sanitize_file_name(std::string_view text);

}  // namespace brenvik::clip
