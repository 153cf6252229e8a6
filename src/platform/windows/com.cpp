/*
 * Builds the program's error from a failed COM call.
 */
#include "platform/windows/com.hpp"

#include <fmt/format.h>

#include "platform/windows/error_text.hpp"

namespace brenvik::platform::windows {

Error com_error(std::string_view what, HRESULT hr) {
    // Unsigned, so that a failure, negative as an HRESULT, prints as 0x80004005 and without a
    // minus sign.
    const auto code = static_cast<unsigned long>(hr);
    const std::string text = system_message(code);
    if (text.empty()) return Error(fmt::format("{}: error 0x{:08X}", what, code));
    return Error(fmt::format("{}: {} (0x{:08X})", what, text, code));
}

}  // namespace brenvik::platform::windows
