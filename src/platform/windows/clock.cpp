/*
 * Reads the performance counter with its ticks per second; if either query fails, the reading is a
 * default one.
 */
#include "platform/clock.hpp"

#include <windows.h>

namespace brenvik::platform {

CounterReading read_performance_counter() {
    LARGE_INTEGER counter{}, frequency{};
    if (!QueryPerformanceCounter(&counter) || !QueryPerformanceFrequency(&frequency)) return {};
    return {counter.QuadPart, frequency.QuadPart};
}

}  // namespace brenvik::platform
