#pragma once
// Plays known tones into the test sound server, and reads what the test needs of it.

#include <gtest/gtest.h>
#include <pulse/error.h>
#include <pulse/simple.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "clock/clock.hpp"
#include "support/pipewire_tone.hpp"
#include "support/tone_analysis.hpp"

namespace brenvik::audio::e2e {

// The variable the test script exports; a test that needs it fails loudly without it.
inline std::string required_env(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !*v) {
        ADD_FAILURE() << name << " is not set: run the tests through scripts/test.sh";
        return {};
    }
    return v;
}

// Plays `lead_ms` of silence, then `ms` of a sine into a sink, blocking until it has been
// played. Returns when the tone's first frame was played, in clock_now ticks. A PipeWire server
// is played to natively: its PulseAudio service's latency figure is a graph step short.
inline std::optional<int64_t> play_tone(const std::string& sink, double hz, float amplitude, int ms,
                                        int lead_ms = 200) {
    const char* server = std::getenv("BRENVIK_SOUND_SERVER");
    if (server && std::string(server) == "pipewire") {
        const auto lead = static_cast<size_t>(lead_ms) * 48;
        std::vector<float> frames(2 * lead, 0.0f);
        const std::vector<float> tone =
            testing_support::sine_frames(hz, amplitude, static_cast<size_t>(ms) * 48);
        frames.insert(frames.end(), tone.begin(), tone.end());
        std::string error;
        const auto start = testing_support::play_on_pipewire(sink, frames, lead, error);
        if (!start) ADD_FAILURE() << "cannot play into " << sink << ": " << error;
        return start;
    }
    const pa_sample_spec sample_format{PA_SAMPLE_FLOAT32LE, 48'000, 2};
    pa_buffer_attr attr;
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = 48 * 20 * 8;  // 20 ms: a short queue keeps the latency figure exact
    attr.prebuf = static_cast<uint32_t>(-1);
    attr.minreq = static_cast<uint32_t>(-1);
    attr.fragsize = static_cast<uint32_t>(-1);
    int error = 0;
    pa_simple* s = pa_simple_new(nullptr, "brenvik tests", PA_STREAM_PLAYBACK, sink.c_str(), "tone",
                                 &sample_format, nullptr, &attr, &error);
    if (!s) {
        ADD_FAILURE() << "cannot play into " << sink << ": " << pa_strerror(error);
        return std::nullopt;
    }
    std::vector<float> lead(static_cast<size_t>(lead_ms) * 96, 0.0f);
    pa_simple_write(s, lead.data(), lead.size() * sizeof(float), &error);

    const std::vector<float> tone =
        testing_support::sine_frames(hz, amplitude, static_cast<size_t>(ms) * 48);
    // Everything written so far plays before the tone: the latency says when that ends.
    const pa_usec_t latency = pa_simple_get_latency(s, &error);
    const int64_t start = clock_now() + static_cast<int64_t>(latency) * 10;
    pa_simple_write(s, tone.data(), tone.size() * sizeof(float), &error);
    pa_simple_drain(s, &error);
    pa_simple_free(s);
    return start;
}

}  // namespace brenvik::audio::e2e

namespace brenvik::audio::e2e {

using testing_support::best_tone_amplitude;
using testing_support::left_of;
using testing_support::tone_onset;

}  // namespace brenvik::audio::e2e

namespace brenvik::audio::e2e {

// Plays a 1 kHz tone of amplitude 0.5 into a sink of the test server for as long as it lives,
// with 200 ms queued so that a busy machine cannot starve it.
class ContinuousTone {
  public:
    explicit ContinuousTone(const std::string& sink) {
        const pa_sample_spec format{PA_SAMPLE_FLOAT32LE, 48'000, 2};
        pa_buffer_attr attr;
        attr.maxlength = attr.prebuf = attr.minreq = attr.fragsize = static_cast<uint32_t>(-1);
        attr.tlength = 48 * 200 * 8;
        int error = 0;
        stream_ = pa_simple_new(nullptr, "brenvik tests", PA_STREAM_PLAYBACK, sink.c_str(), "tone",
                                &format, nullptr, &attr, &error);
        if (!stream_) {
            ADD_FAILURE() << "cannot play into " << sink << ": " << pa_strerror(error);
            return;
        }
        player_ = std::thread([this] {
            std::vector<float> chunk(2 * 480);
            for (uint64_t frame = 0; !stop_;) {
                for (size_t i = 0; i < 480; ++i, ++frame) {
                    const auto v =
                        static_cast<float>(0.5 * std::sin(2 * std::numbers::pi *
                                                          static_cast<double>(frame % 48) / 48.0));
                    chunk[2 * i] = chunk[2 * i + 1] = v;
                }
                int failure = 0;
                if (pa_simple_write(stream_, chunk.data(), chunk.size() * sizeof(float), &failure) <
                    0)
                    break;
            }
        });
    }
    ~ContinuousTone() {
        stop_ = true;
        if (player_.joinable()) player_.join();
        if (stream_) pa_simple_free(stream_);
    }
    ContinuousTone(const ContinuousTone&) = delete;
    ContinuousTone& operator=(const ContinuousTone&) = delete;

  private:
    pa_simple* stream_ = nullptr;
    std::atomic<bool> stop_{false};
    std::thread player_;
};

}  // namespace brenvik::audio::e2e
