#pragma once
// Pitch period estimation on the high-passed input: decimation with whitening, a coarse search at
// 12 kHz, a fine search at 24 kHz, then removal of octave errors.

#include <cstddef>

namespace brenvik::audio::denoise {

inline constexpr int PITCH_MIN_PERIOD = 60;
inline constexpr int PITCH_MAX_PERIOD = 768;
inline constexpr int PITCH_FRAME_SIZE = 960;
inline constexpr int PITCH_BUF_SIZE = PITCH_MAX_PERIOD + PITCH_FRAME_SIZE;

// x: PITCH_BUF_SIZE samples at 48 kHz; x_lp: PITCH_BUF_SIZE / 2 whitened samples at 24 kHz.
void pitch_downsample(const float* x, float* x_lp);

// Lag (48 kHz units) of the best match of the last PITCH_FRAME_SIZE samples in x_lp.
int pitch_search(const float* x_lp);

// Refines the period t (48 kHz, in and out) against its divisors; returns the pitch gain.
float remove_doubling(const float* x_lp, int& t, int prev_period, float prev_gain);

}  // namespace brenvik::audio::denoise
