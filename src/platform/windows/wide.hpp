#pragma once
// Text between the program's UTF-8 and the UTF-16 of the Windows API.

#include <optional>
#include <string>
#include <string_view>

namespace brenvik::platform::windows {

// Invalid UTF-8 becomes U+FFFD.
std::wstring widen(std::string_view utf8);

// nullopt for text that is not valid UTF-16 (an unpaired surrogate).
std::optional<std::string> narrow(std::wstring_view utf16);

// The variable's value as UTF-8; empty when it is not set or not valid UTF-16.
std::string environment_variable(const wchar_t* name);

}  // namespace brenvik::platform::windows
