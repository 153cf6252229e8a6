#pragma once
// A tone played straight into a PipeWire graph, timed by the graph's own clock. The PulseAudio
// service of Debian 12's PipeWire (0.3.65) tells its players a latency one graph step short of
// when the graph plays their sound, at every step size. A native stream that fills its buffer in
// the cycle that plays it knows when each frame sounds.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace brenvik::testing_support {

// Plays `frames` (interleaved stereo at 48 kHz) into the sink named `sink`, beginning with
// `lead_frames` of them, blocking until all have played. Returns when the frame after the lead
// was played, in clock_now ticks; absent (with the reason in `error`) when it could not play.
std::optional<int64_t> play_on_pipewire(const std::string& sink, const std::vector<float>& frames,
                                        size_t lead_frames, std::string& error);

}  // namespace brenvik::testing_support
