#pragma once
// Whether the Windows backend's tests run under Wine, which lacks some of the system, and the
// Linux side of a Wine session (its display, through xdotool).

#include <windows.h>

#include <chrono>
#include <functional>
#include <string>

namespace brenvik::testing_support {

// Wine's ntdll exports its version; Windows' does not.
inline bool running_under_wine() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

struct UnixResult {
    int status = -1;     // -1: it did not finish in time
    std::string output;  // standard output and error together
};

// Runs a command line of the Linux shell under Wine, calling `while_waiting` (if any) between
// looks at whether it has finished.
UnixResult run_unix(const std::string& command, std::chrono::milliseconds limit,
                    const std::function<void()>& while_waiting = {});

}  // namespace brenvik::testing_support
