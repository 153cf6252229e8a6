#pragma once
// The one time source of a recording: signed counts of 100 ns from a fixed, arbitrary origin.

#include <cstdint>

namespace brenvik {

inline constexpr int64_t TICKS_PER_SECOND = 10'000'000;

int64_t clock_now();

// counter * 10^7 / frequency in 128-bit arithmetic, truncating toward zero; a zero frequency is a
// broken invariant.
int64_t ticks_from_counter(int64_t counter, int64_t frequency);

}  // namespace brenvik
