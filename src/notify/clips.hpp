#pragma once
// The two WAV clips of the confirmation sound, as complete file images. The program makes them
// itself at start-up (clips.cpp), so no sound file ships with it.

#include <cstdint>
#include <span>

namespace brenvik::notify {

// 22,050 Hz mono 16-bit PCM, 0.24 s: two short rising bursts, then silence. 10,628 bytes.
extern const std::span<const uint8_t> CONFIRMATION_CLIP;
// 44,100 Hz stereo 16-bit PCM with a LIST/INFO chunk, 0.8 s: a chord that swells and fades.
// 141,198 bytes.
extern const std::span<const uint8_t> BONUS_CLIP;

}  // namespace brenvik::notify
