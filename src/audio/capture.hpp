#pragma once
// Capturing one audio source into its timeline, and the endpoint look-ups around it.
//
// `capture_audio` runs on the source's "audio capture" thread: it sets the stream up, polls it
// every 10 ms and places each packet on the source's SourceBuffer by its capture time. It
// returns normally when the stop flag is set or the selector now resolves to another endpoint,
// and returns an error for every failure; the thread decides about retries.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/audio_source.hpp"
#include "audio/devices.hpp"
#include "base/error.hpp"
#include "base/flags.hpp"
#include "platform/audio.hpp"

namespace brenvik::audio {

// The program's own log target on every platform, not only on Windows.
inline constexpr const char* CAPTURE_TARGET = "brenvik::audio::capture::windows";

// `running` is called once the stream is started, before the first poll.
Result<void> capture_audio(const AudioSource& source, int64_t origin, const StopFlag& stop,
                           const std::function<void()>& running = {});

// The time source and the pause of the polling loop; tests pass their own.
struct CaptureClock {
    std::function<int64_t()> now;
    std::function<void()> sleep_10ms;
};

// `capture_audio` on a given sound system.
Result<void> capture_audio_on(platform::AudioSystem& system, const CaptureClock& clock,
                              const AudioSource& source, int64_t origin, const StopFlag& stop,
                              const std::function<void()>& running = {});

}  // namespace brenvik::audio
