#pragma once
// The frame counter that video_bench_animate stamps into the top-left corner of every picture and
// video_bench_steps reads back: bit k of the counter is the square block k from the left, white
// for 1 and black for 0, large enough to survive the encoders; below it a second row holds the
// counter's complement, so that a picture the encoder smeared is known as unreadable.

#include <cstdint>

namespace brenvik::bench {

inline constexpr int COUNTER_BITS = 16;
inline constexpr int COUNTER_BLOCK = 32;  // pixels a side
inline constexpr uint32_t COUNTER_MASK = (1u << COUNTER_BITS) - 1;

}  // namespace brenvik::bench
