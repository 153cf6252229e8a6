#pragma once
// The audio side of a recording: the sources and tracks that the `[audio]` section asks for,
// and the threads that run them. Each "audio capture" thread keeps one source captured for the
// whole recording, restarting after a device change at once and after an error every 2 s; the
// "audio mix" thread encodes the tracks and reports its first error to the failure slot.
//
// Ownership: after `start_audio_threads` each AudioSource belongs to its capture thread and the
// tracks to the mix thread; each SourceBuffer is shared by the two and goes with the later.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "audio/audio_source.hpp"
#include "audio/mix.hpp"
#include "base/error.hpp"
#include "base/flags.hpp"
#include "base/thread.hpp"
#include "clip/backlog.hpp"
#include "config/config.hpp"

namespace brenvik::audio {

struct AudioGraph {
    std::vector<AudioSource> sources;  // system audio first, then the microphone
    std::vector<AudioTrack> tracks;    // in track order
};

struct AudioCaptureJob {
    AudioSource source;
    std::shared_ptr<const StopFlag> stop;
    int64_t origin = 0;
};

struct AudioMixJob {
    std::vector<AudioTrack> tracks;
    std::shared_ptr<clip::BacklogSet> backlogs;  // audio backlogs: one per track, in order
    std::shared_ptr<const StopFlag> stop;
    std::shared_ptr<FailureSlot> failure;
    int64_t origin = 0;
};

// The only error is that of opening an encoder.
Result<AudioGraph> build_audio(const Audio& audio);

std::vector<std::vector<std::shared_ptr<SourceBuffer>>> one_track_per_source(
    const std::vector<std::shared_ptr<SourceBuffer>>& buffers);

// Capture threads in source order, then the mix thread when there is a track. When a thread
// cannot be started the system's error is returned; threads started before it are let go and
// end when the stop flag is set.
Result<std::vector<Thread>> start_audio_threads(AudioGraph graph,
                                                std::shared_ptr<clip::BacklogSet> backlogs,
                                                int64_t origin, std::shared_ptr<StopFlag> stop,
                                                std::shared_ptr<FailureSlot> failure);

void audio_capture_thread(AudioCaptureJob job);
void audio_mix_thread(AudioMixJob job);

// The capture thread's loop with the capture and the 10 ms pause given: runs `capture` until the
// stop flag is set, logging each distinct error text once and waiting 200 pauses between
// attempts (the flag is read before each). `capture` calls the function it is given once its
// stream runs; the first such call after an error is logged, so that an outage's end shows.
void run_capture_retries(std::string_view source_name, const StopFlag& stop,
                         const std::function<Result<void>(const std::function<void()>&)>& capture,
                         const std::function<void()>& sleep_10ms);

}  // namespace brenvik::audio
