#pragma once
// The monotonic counter behind `clock_now`.

#include <cstdint>

namespace brenvik::platform {

struct CounterReading {
    int64_t counter = 0;    // 0 when the query failed
    int64_t frequency = 0;  // counts per second; 0 when the query failed
};

CounterReading read_performance_counter();

}  // namespace brenvik::platform
