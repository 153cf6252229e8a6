#pragma once
// How a hotkey text of the configuration reaches the hotkey service, and the errors the user
// sees about it.

#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "platform/hotkeys.hpp"

namespace brenvik::app {

// Trimmed of Unicode white space, fully lower-cased, and "win"/"windows" made "super".
std::string normalize_hotkey_token(std::string_view token);

// `normalize_hotkey_token` of every piece between "+" signs, empty pieces included.
std::vector<std::string> hotkey_tokens(std::string_view text);

// The normalized text parsed by the hotkey service; any refusal is "hotkey \"{}\" is not valid"
// with the text as configured (the service's own reason is dropped).
Result<platform::Hotkey> parse_configured_hotkey(std::string_view text);

// A failed registration becomes "hotkey {} is not available" with the service's error as its
// cause; a success passes through.
Result<void> hotkey_unavailable(Result<void> registration, std::string_view text);

}  // namespace brenvik::app
