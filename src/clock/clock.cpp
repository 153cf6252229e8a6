/*
 * Converts readings of the platform's performance counter to ticks.
 */
#include "clock/clock.hpp"

#include "base/panic.hpp"
#include "platform/clock.hpp"

namespace brenvik {

int64_t ticks_from_counter(int64_t counter, int64_t frequency) {
    if (frequency == 0) panic("attempt to divide by zero");
    // At 10 MHz, counter * 10^7 would overflow 64 bits after about 25.6 hours of counting.
    const __int128 product = static_cast<__int128>(counter) * TICKS_PER_SECOND;
    return static_cast<int64_t>(product / frequency);
}

int64_t clock_now() {
    const platform::CounterReading r = platform::read_performance_counter();
    return ticks_from_counter(r.counter, r.frequency);
}

}  // namespace brenvik
