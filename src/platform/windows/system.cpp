#include "platform/system.hpp"

#include <windows.h>

#include "platform/windows/error_text.hpp"
#include "platform/windows/wide.hpp"

namespace brenvik::platform {

bool attach_parent_console() {
    return AttachConsole(ATTACH_PARENT_PROCESS) != 0;
}

std::string app_data_dir() {
    return windows::environment_variable(L"APPDATA");
}

Result<std::string> executable_path() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return make_error(windows::error_text(GetLastError()));
        // A full buffer means the path was cut short.
        if (n < path.size()) {
            path.resize(n);
            if (auto text = windows::narrow(path)) return *text;
            return make_error("the executable's path is not valid UTF-16");
        }
        path.resize(path.size() * 2);
    }
}

}  // namespace brenvik::platform
