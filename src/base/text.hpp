#pragma once
// Text helpers shared by several modules.

#include <string>
#include <string_view>

namespace brenvik {

// Decodes bytes as UTF-8, replacing every invalid sequence by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Appends the UTF-8 form of a code point.
void append_utf8(std::string& out, char32_t c);

// True when the bytes are valid UTF-8.
bool is_valid_utf8(std::string_view bytes);

// Removes trailing white space: every Unicode White_Space character. Expects valid UTF-8.
std::string_view trim_end_unicode(std::string_view text);
// Removes leading and trailing Unicode White_Space. Expects valid UTF-8.
std::string_view trim_unicode(std::string_view text);

// A user's text as it may stand in a log line or a toast: every control character (U+0000 to
// U+001F but the line feed, U+007F to U+009F) as "\u{...}" with its hex code, which a raw one
// would cut or garble; everything else unchanged.
std::string escape_controls(std::string_view text);

// Length of a UTF-8 text in UTF-16 code units.
size_t utf16_length(std::string_view utf8);

}  // namespace brenvik
