/*
 * Reads the monotonic clock as nanoseconds with a fixed rate of 1'000'000'000; a failed read gives
 * count 0.
 */
#include "platform/clock.hpp"

#include <time.h>

namespace brenvik::platform {

CounterReading read_performance_counter() {
    timespec ts{};
    if (::clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return {0, 1'000'000'000};
    return {static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec, 1'000'000'000};
}

}  // namespace brenvik::platform
