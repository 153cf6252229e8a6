/*
 * Converts text by calling the Windows conversion twice: first without an output buffer to learn
 * the length, then to fill a string of exactly that size. Lengths are passed explicitly, so no
 * terminator is counted. widen accepts malformed input, while narrow refuses it and
 * environment_variable turns that refusal into empty text.
 */
#include "platform/windows/wide.hpp"

#include <windows.h>

namespace brenvik::platform::windows {

std::wstring widen(std::string_view utf8) {
    // The conversion treats a length of 0 as an error, so empty text is answered beforehand.
    if (utf8.empty()) return {};
    const int size = static_cast<int>(utf8.size());
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, out.data(), n);
    return out;
}

std::optional<std::string> narrow(std::wstring_view utf16) {
    if (utf16.empty()) return std::string();
    const int size = static_cast<int>(utf16.size());
    const int n = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, utf16.data(), size, nullptr, 0,
                                      nullptr, nullptr);
    if (n <= 0) return std::nullopt;
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, utf16.data(), size, out.data(), n, nullptr,
                        nullptr);
    return out;
}

std::string environment_variable(const wchar_t* name) {
    std::wstring value(256, L'\0');
    // A value of 300 characters first returns 301, the buffer grows to that, and the second call
    // returns 300, which fits. The loop repeats if the variable has grown between the calls.
    for (;;) {
        const DWORD n =
            GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
        if (n == 0) return {};
        // Too small a buffer gives the size needed, terminator included.
        if (n < value.size()) {
            value.resize(n);
            return narrow(value).value_or("");
        }
        value.resize(n);
    }
}

}  // namespace brenvik::platform::windows
