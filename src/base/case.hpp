#pragma once
// Unicode lower-casing for matching names the way a user types them, independent of the C
// library's locale.

#include <string>
#include <string_view>

namespace brenvik {

// The full lower-case mapping of every character of a UTF-8 text (invalid bytes become U+FFFD):
// the one-to-one mappings of the Unicode tables (as glibc's C.UTF-8 locale has them), plus the two
// that are not one-to-one: U+0130 becomes "i" with a combining dot above, and a capital sigma that
// ends a word becomes the final sigma.
std::string to_lower_unicode(std::string_view text);

}  // namespace brenvik
