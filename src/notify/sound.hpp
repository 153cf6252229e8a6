#pragma once
// The confirmation sound: the confirmation clip, and after it on request the bonus clip, played
// at a volume on a detached thread of its own. A newer request stops an older thread before its
// next clip; a clip already playing is not cut short.

#include <atomic>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace brenvik::notify {

// Raised once for every request; the value after the raise is that request's generation.
extern std::atomic<uint64_t> sound_generation;

// Whether the bonus clip follows the confirmation clip.
enum class BonusClip { Skip, Play };

struct SoundJob {
    uint64_t generation = 0;
    uint32_t volume = 0;  // percent
    BonusClip bonus = BonusClip::Skip;
};

// Plays one WAV image to its end; its failures are not reported.
using WavPlayer = std::function<void(std::span<const uint8_t>)>;

// Returns at once; any thread.
void play_sound(uint32_t volume, BonusClip bonus);

// The body of a sound thread. `play` is the system's player unless a test gives its own.
void sound_thread(const SoundJob& job, const WavPlayer& play = {});

// A copy of the image with every 16-bit PCM sample after the "data" chunk header scaled to the
// volume (at most 100); an image that is not 16-bit PCM or has no "data" is copied unchanged.
std::vector<uint8_t> scale_wav_volume(std::span<const uint8_t> image, uint32_t volume);

}  // namespace brenvik::notify
