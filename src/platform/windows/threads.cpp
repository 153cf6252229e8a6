#include "platform/threads.hpp"

#include <windows.h>

#include "platform/windows/wide.hpp"

namespace brenvik::platform {

void set_thread_name(const std::string& name) {
    // Looked up at run time: Windows 10 1607 brought it, and mingw-w64 does not declare it.
    using SetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    static const auto set_description =
        reinterpret_cast<SetThreadDescriptionFn>(reinterpret_cast<void*>(
            GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
    if (set_description) set_description(GetCurrentThread(), windows::widen(name).c_str());
}

void raise_thread_priority() {
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_HIGHEST);
}

}  // namespace brenvik::platform
