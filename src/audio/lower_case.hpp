#pragma once
// Unicode lower-casing for matching device names the way a user types them.

#include <string>
#include <string_view>

namespace brenvik::audio {

// The full lower-case mapping of every character of a UTF-8 text (invalid bytes become U+FFFD):
// one-to-one mappings from the C.UTF-8 tables, plus the two that are not one-to-one: U+0130
// becomes "i" with a combining dot above, and a capital sigma that ends a word becomes the final
// sigma.
std::string to_lower_unicode(std::string_view text);

}  // namespace brenvik::audio
