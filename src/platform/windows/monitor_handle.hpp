#pragma once
// The core's monitor handle of the Windows backend is the monitor's HMONITOR.

#include <windows.h>

#include <cstdint>

#include "platform/graphics.hpp"

namespace brenvik::platform::windows {

inline MonitorHandle monitor_handle(HMONITOR monitor) {
    return MonitorHandle{static_cast<uint64_t>(reinterpret_cast<uintptr_t>(monitor))};
}

inline HMONITOR to_hmonitor(const MonitorHandle& monitor) {
    return reinterpret_cast<HMONITOR>(static_cast<uintptr_t>(monitor.id));
}

}  // namespace brenvik::platform::windows
