#pragma once
// Whether the tests run under Wine, which lacks parts of Windows that some tests need.

#include <windows.h>

namespace brenvik::testing_support {

// Wine's ntdll exports its version; Windows' does not.
inline bool running_under_wine() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

}  // namespace brenvik::testing_support
