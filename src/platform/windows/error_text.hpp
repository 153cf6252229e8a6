#pragma once
// The text of a Windows error code in the program's "{} (os error {})" form.

#include <string>

namespace brenvik::platform::windows {

// The system's message for the code (no trailing full stop or line break), then the code.
std::string error_text(unsigned long code);

// The system's message alone; empty when it has none for the code.
std::string system_message(unsigned long code);

}  // namespace brenvik::platform::windows
