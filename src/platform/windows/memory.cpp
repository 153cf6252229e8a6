#include "platform/memory.hpp"

#include <windows.h>
// After windows.h, which it needs.
#include <psapi.h>

#include "platform/windows/error_text.hpp"

namespace brenvik::platform {

namespace {

// PROCESS_MEMORY_COUNTERS_EX2 (Windows 10 1809), which mingw-w64 does not declare.
struct ProcessMemoryCountersEx2 {
    DWORD cb;
    DWORD PageFaultCount;
    SIZE_T PeakWorkingSetSize;
    SIZE_T WorkingSetSize;
    SIZE_T QuotaPeakPagedPoolUsage;
    SIZE_T QuotaPagedPoolUsage;
    SIZE_T QuotaPeakNonPagedPoolUsage;
    SIZE_T QuotaNonPagedPoolUsage;
    SIZE_T PagefileUsage;
    SIZE_T PeakPagefileUsage;
    SIZE_T PrivateUsage;
    SIZE_T PrivateWorkingSetSize;
    ULONG64 SharedCommitUsage;
};
static_assert(sizeof(ProcessMemoryCountersEx2) == 96);

}  // namespace

Result<uint64_t> private_memory_bytes() {
    ProcessMemoryCountersEx2 counters{};
    counters.cb = sizeof counters;
    if (!GetProcessMemoryInfo(GetCurrentProcess(),
                              reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                              sizeof counters))
        return make_error(windows::error_text(GetLastError()));
    // The working set's pages that no other process shares.
    return counters.PrivateWorkingSetSize;
}

}  // namespace brenvik::platform
