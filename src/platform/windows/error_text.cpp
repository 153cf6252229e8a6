#include "platform/windows/error_text.hpp"

#include <windows.h>

#include <fmt/format.h>

#include "platform/windows/wide.hpp"

namespace brenvik::platform::windows {

std::string error_text(unsigned long code) {
    wchar_t buffer[512];
    DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             code, 0, buffer, static_cast<DWORD>(std::size(buffer)), nullptr);
    // Messages end in ".\r\n"; the form puts the code after the sentence.
    while (n > 0 && (buffer[n - 1] == L'\r' || buffer[n - 1] == L'\n' || buffer[n - 1] == L' '))
        --n;
    const std::string text = narrow(std::wstring_view(buffer, n)).value_or("");
    if (text.empty()) return fmt::format("os error {}", code);
    return fmt::format("{} (os error {})", text, code);
}

}  // namespace brenvik::platform::windows
