#pragma once
// UTF-8 to the UTF-16 of the Windows API.

#include <string>
#include <string_view>

namespace brenvik::platform::windows {

// Invalid UTF-8 becomes U+FFFD.
std::wstring widen(std::string_view utf8);

}  // namespace brenvik::platform::windows
