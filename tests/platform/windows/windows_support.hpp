#pragma once
// For the Windows backend's tests: whether they run under Wine, which lacks parts of the system,
// and the Windows Runtime apartment the program's entry gives its main thread.

#include <windows.h>
// After windows.h, which it needs.
#include <roapi.h>

#include <gtest/gtest.h>

namespace brenvik::testing_support {

// Wine's ntdll exports its version; Windows' does not.
inline bool running_under_wine() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

// The calling thread joins the multithreaded apartment, as the program's main thread does.
inline void enter_windows_runtime() {
    ASSERT_TRUE(SUCCEEDED(RoInitialize(RO_INIT_MULTITHREADED)));
}

}  // namespace brenvik::testing_support
