#include "audio/mix.hpp"

#include <algorithm>
#include <thread>

#include "base/panic.hpp"
#include "clock/clock.hpp"
#include "log/log.hpp"

namespace brenvik::audio {

void push_audio_packet(clip::StreamBacklog& backlog, ff::PacketPtr packet) {
    backlog.push(std::move(packet));
}

Result<void> run_audio_mix(std::vector<AudioTrack>& tracks, clip::BacklogSet& backlogs,
                           int64_t origin, const StopFlag& stop) {
    const MixClock clock{&clock_now,
                         [] { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }};
    return run_audio_mix_on(clock, tracks, backlogs, origin, stop);
}

Result<void> run_audio_mix_on(const MixClock& clock, std::vector<AudioTrack>& tracks,
                              clip::BacklogSet& backlogs, int64_t origin, const StopFlag& stop) {
    if (tracks.empty()) panic("the audio mix needs a track");
    const int64_t frames = tracks.front().encoder.frame_size();
    std::vector<float> block(static_cast<size_t>(2 * frames), 0.0f);
    const size_t track_count = std::min(tracks.size(), backlogs.audio.size());

    int64_t next = 0;
    while (!stop.is_set()) {
        clock.sleep_20ms();
        const int64_t target = frame_position(clock.now(), origin) - MIX_LAG_FRAMES;
        if (target - next > MIX_MAX_BEHIND_FRAMES) {
            log::warn("brenvik::audio", "audio: {} s skipped", (target - next) / FRAMES_PER_SECOND);
            next = target;
        }
        while (next + frames <= target) {
            for (size_t k = 0; k < track_count; ++k) {
                std::fill(block.begin(), block.end(), 0.0f);
                for (const auto& source : tracks[k].sources) mix_source_into(*source, next, block);
                clip::StreamBacklog& backlog = backlogs.audio[k];
                BRENVIK_TRY(tracks[k].encoder.encode(next, block, [&backlog](ff::PacketPtr p) {
                    push_audio_packet(backlog, std::move(p));
                }));
            }
            next += frames;
        }
    }
    return {};
}

}  // namespace brenvik::audio
