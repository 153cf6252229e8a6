#pragma once
// Plays a WAV file image from memory on the default output.

#include <cstdint>
#include <span>

#include "base/error.hpp"

namespace brenvik::platform {

// Returns when the clip has finished playing. Blocks the calling thread; any thread may call it.
// Handles PCM images of 8, 16, 24 or 32 bits and 32-bit float; anything else is an error.
Result<void> play_wav(std::span<const uint8_t> image);

}  // namespace brenvik::platform
