// The sign-in entry is the value "brenvik" in the current user's Run key.

#include "platform/autostart.hpp"

#include <windows.h>

#include <string>

#include "platform/windows/com.hpp"
#include "platform/windows/module_path.hpp"

namespace brenvik::platform {

namespace {

constexpr wchar_t RUN_KEY[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr wchar_t VALUE_NAME[] = L"brenvik";

Error registry_error(std::string_view what, LSTATUS status) {
    return windows::com_error(what, HRESULT_FROM_WIN32(static_cast<unsigned long>(status)));
}

}  // namespace

Result<void> set_start_with_windows(bool on) {
    if (!on) {
        const LSTATUS status = RegDeleteKeyValueW(HKEY_CURRENT_USER, RUN_KEY, VALUE_NAME);
        if (status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND) return {};
        return std::unexpected(registry_error("the Run value could not be removed", status));
    }
    // Quoted, so that a path with spaces starts this program and not a shorter path. The path
    // goes in as the system gave it, so that Windows finds the file even when its name is not
    // valid UTF-16.
    const std::wstring data = L"\"" + BRENVIK_TRY(windows::module_path()) + L"\"";
    const auto bytes = static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t));
    const LSTATUS status =
        RegSetKeyValueW(HKEY_CURRENT_USER, RUN_KEY, VALUE_NAME, REG_SZ, data.c_str(), bytes);
    if (status != ERROR_SUCCESS)
        return std::unexpected(registry_error("the Run value could not be written", status));
    return {};
}

}  // namespace brenvik::platform
