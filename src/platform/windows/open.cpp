/*
 * Opens files and folders with whatever program the shell associates with them. Both public
 * functions refuse an empty path, widen it and go through one helper, which turns ShellExecuteW's
 * numeric result into a Result with a readable message. Text files get a second attempt with
 * Notepad when the first one fails.
 */
#include "platform/open.hpp"

#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <fmt/format.h>

#include "platform/windows/error_text.hpp"
#include "platform/windows/wide.hpp"

namespace brenvik::platform {

namespace {

// ShellExecuteW's own codes, which are not system error codes; the others among its results
// (2, 3, 5, 8, 11) are.
std::string shell_execute_error(INT_PTR code) {
    // Each case that breaks sets the text and the default returns, so it is not null when it is
    // formatted below.
    const char* text = nullptr;
    switch (code) {
        case 0:
            text = "the system is out of memory or resources";
            break;
        case SE_ERR_SHARE:
            text = "a sharing violation occurred";
            break;
        case SE_ERR_ASSOCINCOMPLETE:
            text = "the file name association is incomplete or invalid";
            break;
        case SE_ERR_DDETIMEOUT:
        case SE_ERR_DDEFAIL:
        case SE_ERR_DDEBUSY:
            text = "the program for the file did not answer its DDE request";
            break;
        case SE_ERR_NOASSOC:
            text = "no program is associated with the file's type";
            break;
        case SE_ERR_DLLNOTFOUND:
            text = "a DLL that the program needs was not found";
            break;
        default:
            // For example, 5 is ERROR_ACCESS_DENIED in both numberings, so the system's own text
            // fits.
            return windows::error_text(static_cast<unsigned long>(code));
    }
    return fmt::format("{} (ShellExecuteW result {})", text, code);
}

// "open" with no owner window; returns once the program is started, without waiting for it.
Result<void> shell_open(const std::wstring& file, const wchar_t* parameters) {
    // The HINSTANCE it returns is no real handle, only a number to compare with 32.
    const auto result = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", file.c_str(), parameters, nullptr, SW_SHOWNORMAL));
    // Above 32 it started.
    if (result > 32) return {};
    return make_error(shell_execute_error(result));
}

}  // namespace

Result<void> open_in_file_manager(const std::string& path) {
    if (path.empty()) return make_error("there is no path to open");
    return shell_open(windows::widen(path), nullptr);
}

Result<void> open_text_file(const std::string& path) {
    if (path.empty()) return make_error("there is no path to open");
    const std::wstring wide = windows::widen(path);
    // Any failure leads to Notepad, not just a missing association. This error is kept, since the
    // final message names both causes.
    auto opened = shell_open(wide, nullptr);
    if (opened) return {};
    // The quotes keep a path with spaces together as one argument. The path cannot end them early,
    // as Windows file names cannot contain a quote.
    const std::wstring quoted = L"\"" + wide + L"\"";
    if (auto notepad = shell_open(L"notepad.exe", quoted.c_str()); !notepad)
        return make_error("{}; Notepad could not be started either: {}", opened.error().message(),
                          notepad.error().message());
    return {};
}

}  // namespace brenvik::platform
