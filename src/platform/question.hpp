#pragma once
// A yes/no question to the user.

#include <string>

namespace brenvik::platform {

// Blocks until the user answers. True only for an explicit yes; a question that cannot be shown
// counts as no.
bool ask_yes_no(const std::string& caption, const std::string& text);

}  // namespace brenvik::platform
