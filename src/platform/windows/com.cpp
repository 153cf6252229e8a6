#include "platform/windows/com.hpp"

#include <fmt/format.h>

#include "platform/windows/wide.hpp"

namespace brenvik::platform::windows {

Error com_error(std::string_view what, HRESULT hr) {
    wchar_t buffer[512];
    DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             static_cast<DWORD>(hr), 0, buffer,
                             static_cast<DWORD>(std::size(buffer)), nullptr);
    while (n > 0 && (buffer[n - 1] == L'\r' || buffer[n - 1] == L'\n' || buffer[n - 1] == L' '))
        --n;
    const std::string text = narrow(std::wstring_view(buffer, n)).value_or("");
    const auto code = static_cast<unsigned long>(hr);
    if (text.empty()) return Error(fmt::format("{}: error 0x{:08X}", what, code));
    return Error(fmt::format("{}: {} (0x{:08X})", what, text, code));
}

}  // namespace brenvik::platform::windows
