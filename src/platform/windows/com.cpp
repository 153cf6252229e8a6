#include "platform/windows/com.hpp"

#include <fmt/format.h>

#include "platform/windows/error_text.hpp"

namespace brenvik::platform::windows {

Error com_error(std::string_view what, HRESULT hr) {
    const auto code = static_cast<unsigned long>(hr);
    const std::string text = system_message(code);
    const std::string prefix = what.empty() ? std::string() : fmt::format("{}: ", what);
    if (text.empty()) return Error(fmt::format("{}error 0x{:08X}", prefix, code));
    return Error(fmt::format("{}{} (0x{:08X})", prefix, text, code));
}

}  // namespace brenvik::platform::windows
