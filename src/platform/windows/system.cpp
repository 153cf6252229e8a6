#include "platform/system.hpp"

#include <windows.h>
// After windows.h, which they need.
#include <roapi.h>
#include <shellapi.h>

#include <memory>

#include "platform/windows/com.hpp"
#include "platform/windows/error_text.hpp"
#include "platform/windows/module_path.hpp"
#include "platform/windows/wide.hpp"

namespace brenvik::platform {

Result<std::vector<std::string>> command_line(int, char**) {
    // The C runtime's argv is in the ANSI code page, which cannot hold every path; the wide
    // command line can.
    int count = 0;
    const std::unique_ptr<LPWSTR[], decltype(&LocalFree)> wide(
        CommandLineToArgvW(GetCommandLineW(), &count), &LocalFree);
    if (!wide) return make_error(windows::error_text(GetLastError()));
    std::vector<std::string> args;
    for (int i = 0; i < count; ++i) {
        auto text = windows::narrow(wide[i]);
        // Position 0 is never looked at.
        if (!text && i > 0) return make_error("command-line argument {} is not valid UTF-16", i);
        args.push_back(text.value_or(std::string()));
    }
    return args;
}

bool attach_parent_console() {
    // Joining gives a program of the GUI subsystem, which starts without them, the console's
    // standard handles.
    return AttachConsole(ATTACH_PARENT_PROCESS) != 0;
}

Result<void> init_system_runtime() {
    const HRESULT hr = RoInitialize(RO_INIT_MULTITHREADED);
    // S_FALSE: this thread was in the apartment already.
    if (FAILED(hr)) return std::unexpected(windows::com_error("RoInitialize", hr));
    return {};
}

std::string app_data_dir() {
    return windows::environment_variable(L"APPDATA");
}

Result<std::string> executable_path() {
    const std::wstring path = BRENVIK_TRY(windows::module_path());
    if (auto text = windows::narrow(path)) return *text;
    return make_error("the executable's path is not valid UTF-16");
}

}  // namespace brenvik::platform

namespace brenvik::platform::windows {

Result<std::wstring> module_path() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return make_error(error_text(GetLastError()));
        // A full buffer means the path was cut short.
        if (n < path.size()) {
            path.resize(n);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

}  // namespace brenvik::platform::windows
