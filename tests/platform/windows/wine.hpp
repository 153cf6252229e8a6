#pragma once
// Whether the Windows backend's tests run under Wine, which lacks some of the system.

#include <windows.h>

namespace brenvik::testing_support {

// Wine's ntdll exports its version; Windows' does not.
inline bool running_under_wine() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

}  // namespace brenvik::testing_support
