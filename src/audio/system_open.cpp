// The two calls that open the sound system itself. Apart from the capture loop and the device
// choice, which take the system as an argument, so that those link and are tested without one.

#include <chrono>
#include <thread>

#include "audio/capture.hpp"
#include "audio/devices.hpp"
#include "clock/clock.hpp"

namespace brenvik::audio {

using platform::AudioSystem;

Result<void> capture_audio(const AudioSource& source, int64_t origin, const StopFlag& stop,
                           const std::function<void()>& running) {
    auto system = BRENVIK_TRY(AudioSystem::open());
    const CaptureClock clock{&clock_now,
                             [] { std::this_thread::sleep_for(std::chrono::milliseconds(10)); }};
    return capture_audio_on(*system, clock, source, origin, stop, running);
}

std::vector<std::string> list_capture_devices() {
    auto system = AudioSystem::open();
    if (!system) return {};
    auto endpoints = (*system)->capture_endpoints();
    if (!endpoints) return {};
    std::vector<std::string> names;
    for (auto& endpoint : *endpoints) names.push_back(device_name(*endpoint));
    return names;
}

}  // namespace brenvik::audio
