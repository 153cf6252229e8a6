#include "audio/graph.hpp"

#include <cmath>
#include <system_error>
#include <thread>

#include "audio/capture.hpp"
#include "log/log.hpp"

namespace brenvik::audio {
namespace {

constexpr int RETRY_PAUSES = 200;  // 2 s in steps of 10 ms

}  // namespace

std::vector<std::vector<std::shared_ptr<SourceBuffer>>> one_track_per_source(
    const std::vector<std::shared_ptr<SourceBuffer>>& buffers) {
    std::vector<std::vector<std::shared_ptr<SourceBuffer>>> tracks;
    for (const auto& b : buffers) tracks.push_back({b});
    return tracks;
}

Result<AudioGraph> build_audio(const Audio& audio) {
    AudioGraph graph;
    if (audio.system) {
        graph.sources.push_back(
            {std::nullopt, NoiseReduction::Off, std::make_shared<SourceBuffer>(1.0f)});
    }
    if (audio.mic) {
        // Decibels to an amplitude factor: 0 dB gives 1, 20 dB gives 10 and -20 dB gives 0.1.
        const float gain = std::pow(10.0f, audio.mic_gain_db / 20.0f);
        graph.sources.push_back(
            {audio.mic_device, audio.mic_noise_reduction, std::make_shared<SourceBuffer>(gain)});
    }
    std::vector<std::shared_ptr<SourceBuffer>> buffers;
    for (const auto& s : graph.sources) buffers.push_back(s.buffer);

    std::vector<std::vector<std::shared_ptr<SourceBuffer>>> track_sources;
    if (buffers.empty()) {
        // no source, no track
    } else if (audio.tracks == Tracks::Mixed) {
        // A single track holding every buffer; the mix loop sums them into one block.
        track_sources.push_back(buffers);
    } else {
        track_sources = one_track_per_source(buffers);
    }
    const uint32_t bitrate = audio.bitrate_kbit * 1000u;
    for (auto& sources : track_sources) {
        // If a later encoder fails to open, the early return destroys the graph together with the
        // encoders opened before it.
        auto encoder = BRENVIK_TRY(ff::AacEncoder::open(bitrate));
        graph.tracks.push_back({std::move(encoder), std::move(sources)});
    }
    return graph;
}

void run_capture_retries(std::string_view source_name, const StopFlag& stop,
                         const std::function<Result<void>(const std::function<void()>&)>& capture,
                         const std::function<void()>& sleep_10ms) {
    std::string last_logged;
    bool failing = false;  // an attempt failed since the stream last ran
    const std::function<void()> running = [&] {
        if (!failing) return;
        failing = false;
        log::info("brenvik::audio::capture", "{}: the capture runs again", source_name);
    };
    while (!stop.is_set()) {
        auto result = capture(running);
        if (result) continue;
        failing = true;
        std::string text = fmt::format("{}: {:#}", source_name, result.error());
        if (text != last_logged) {
            log::warn("brenvik::audio::capture", "{}", text);
            last_logged = std::move(text);
        }
        for (int i = 0; i < RETRY_PAUSES && !stop.is_set(); ++i) sleep_10ms();
    }
}

void audio_capture_thread(AudioCaptureJob job) {
    platform::enter_audio_thread();
    run_capture_retries(
        source_name(job.source), *job.stop,
        [&](const std::function<void()>& running) {
            return capture_audio(job.source, job.origin, *job.stop, running);
        },
        [] { std::this_thread::sleep_for(std::chrono::milliseconds(10)); });
}

void audio_mix_thread(AudioMixJob job) {
    auto result = run_audio_mix(job.tracks, *job.backlogs, job.origin, *job.stop);
    if (!result) job.failure->set(fmt::format("audio: {:#}", result.error()));
}

Result<std::vector<Thread>> start_audio_threads(AudioGraph graph,
                                                std::shared_ptr<clip::BacklogSet> backlogs,
                                                int64_t origin, std::shared_ptr<StopFlag> stop,
                                                std::shared_ptr<FailureSlot> failure) {
    std::vector<Thread> threads;
    // On a refused start the handles made so far are let go: those threads end with the flag.
    auto give_up = [&](const std::system_error& e) {
        for (auto& t : threads) t.detach();
        return make_error(os_error_text(e.code()));
    };
    for (auto& source : graph.sources) {
        AudioCaptureJob job{std::move(source), stop, origin};
        try {
            threads.emplace_back("audio capture", [job = std::move(job)]() mutable {
                audio_capture_thread(std::move(job));
            });
        } catch (const std::system_error& e) {
            return give_up(e);
        }
    }
    if (!graph.tracks.empty()) {
        AudioMixJob job{std::move(graph.tracks), std::move(backlogs), stop, failure, origin};
        try {
            threads.emplace_back("audio mix", [job = std::move(job)]() mutable {
                audio_mix_thread(std::move(job));
            });
        } catch (const std::system_error& e) {
            return give_up(e);
        }
    }
    return threads;
}

}  // namespace brenvik::audio
