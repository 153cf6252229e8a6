// The mix loop with real AAC encoders and backlogs over a clock the test moves.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <numbers>

#include "aac_decode.hpp"
#include "audio/mix.hpp"
#include "support/memory_sink.hpp"

namespace brenvik::audio {
namespace {

using fakes::decode_backlog;
using fakes::tone_amplitude;

ff::StreamParams params_of(const ff::AacEncoder& encoder) {
    return std::move(*ff::stream_params_from_encoder(encoder.context()));
}

// Both channels get the same sample. Phase starts at 0, and frames counts stereo pairs at 48 kHz:
// 96,000 frames are 2 s and 192,000 values.
std::vector<float> tone(size_t frames, double hz, float amplitude) {
    std::vector<float> v(2 * frames);
    for (size_t i = 0; i < frames; ++i) {
        const auto s = static_cast<float>(
            amplitude * std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / 48'000.0));
        v[2 * i] = v[2 * i + 1] = s;
    }
    return v;
}

// Runs the mix loop on a fake clock in 100 ns ticks. Call add_track for each track, then
// make_backlogs, which reads the encoders and needs at least one track, then run.
struct MixRun {
    std::vector<AudioTrack> tracks;
    std::unique_ptr<clip::BacklogSet> backlogs;
    StopFlag stop;
    int64_t now = 0;
    int sleeps = 0;
    // Has to be set before run: sleeps counts from 1, so 0 never matches and the loop would get no
    // stop.
    int stop_after = 0;
    std::function<void(int)> on_sleep;

    void add_track(std::vector<std::shared_ptr<SourceBuffer>> sources) {
        tracks.push_back({std::move(*ff::AacEncoder::open(128'000)), std::move(sources)});
    }
    void make_backlogs() {
        std::vector<clip::StreamBacklog> audio;
        // One backlog per track in the order of tracks, so backlogs->audio[i] holds the packets of
        // tracks[i].
        for (auto& t : tracks) audio.emplace_back(params_of(t.encoder), 60);
        auto video_params = params_of(tracks.front().encoder);
        backlogs = std::make_unique<clip::BacklogSet>(
            clip::StreamBacklog(std::move(video_params), 60), std::move(audio));
    }
    Result<void> run() {
        const MixClock clock{[this] { return now; },
                             [this] {
                                 // The sleep only moves time on, by 20 ms, so a run of seconds
                                 // takes no real waiting. on_sleep comes after the step and before
                                 // the stop check, and may move now further.
                                 now += 200'000;
                                 ++sleeps;
                                 if (on_sleep) on_sleep(sleeps);
                                 if (sleeps == stop_after) stop.set();
                             }};
        return run_audio_mix_on(clock, tracks, *backlogs, 0, stop);
    }
};

TEST(RunAudioMix, SeparateTracksKeepTheirSources) {
    auto system = std::make_shared<SourceBuffer>(1.0f);
    auto mic = std::make_shared<SourceBuffer>(2.0f);
    // 2 s of sound outlast the 1.5 s run, so no silence from a drained source reaches the measured
    // part.
    system->append(0, tone(96'000, 1'000.0, 0.25f));
    mic->append(0, tone(96'000, 440.0, 0.1f));
    MixRun run;
    run.add_track({system});
    run.add_track({mic});
    run.make_backlogs();
    run.stop_after = 75;  // 1.5 s
    ASSERT_TRUE(run.run());

    const auto first = decode_backlog(run.backlogs->audio[0]);
    const auto second = decode_backlog(run.backlogs->audio[1]);
    ASSERT_GT(first.left.size(), 48'000u);
    EXPECT_EQ(first.left.size(), second.left.size());
    EXPECT_NEAR(tone_amplitude(first.left, 24'000, 9'600, 1'000.0), 0.25, 0.02);
    EXPECT_LT(tone_amplitude(first.left, 24'000, 9'600, 440.0), 0.01);
    EXPECT_NEAR(tone_amplitude(second.right, 24'000, 9'600, 440.0), 0.2, 0.02);  // gain 2
    EXPECT_LT(tone_amplitude(second.right, 24'000, 9'600, 1'000.0), 0.01);
}

TEST(RunAudioMix, MixedTrackAddsSourcesWithTheirGains) {
    auto system = std::make_shared<SourceBuffer>(1.0f);
    auto mic = std::make_shared<SourceBuffer>(0.5f);
    system->append(0, tone(96'000, 1'000.0, 0.25f));
    // 0.4 at gain 0.5 comes out as 0.2, and the other tone keeps its 0.25 though both share one
    // track.
    mic->append(0, tone(96'000, 440.0, 0.4f));
    MixRun run;
    run.add_track({system, mic});
    run.make_backlogs();
    run.stop_after = 75;
    ASSERT_TRUE(run.run());
    const auto mixed = decode_backlog(run.backlogs->audio[0]);
    EXPECT_NEAR(tone_amplitude(mixed.left, 24'000, 9'600, 1'000.0), 0.25, 0.02);
    EXPECT_NEAR(tone_amplitude(mixed.left, 24'000, 9'600, 440.0), 0.2, 0.02);
}

TEST(RunAudioMix, BlocksFollowTheClockOneHundredFiftyMillisecondsBehind) {
    MixRun run;
    // Nothing is ever appended: an empty source still gives blocks of silence, so the packets
    // depend on the clock alone.
    run.add_track({std::make_shared<SourceBuffer>(1.0f)});
    run.make_backlogs();
    // Until now passes the origin by 150 ms plus one block nothing may be encoded; after 1 s
    // exactly the blocks up to 850 ms are.
    run.stop_after = 50;
    ASSERT_TRUE(run.run());
    const auto packets = run.backlogs->audio[0].snapshot();
    ASSERT_FALSE(packets.empty());
    // 1 s at 48 kHz minus the lag gives 40,800 frames: 39 whole blocks of 1,024.
    const int64_t last_end = packets.back().pts() + packets.back().duration();
    EXPECT_LE(last_end, 39 * 1'024);
    EXPECT_GE(last_end, 39 * 1'024 - 3 * 1'024);  // the encoder holds back a block or two
}

TEST(RunAudioMix, FallingBehindSkipsAhead) {
    auto* sink = testing_support::install_memory_sink();
    MixRun run;
    run.add_track({std::make_shared<SourceBuffer>(1.0f)});
    run.make_backlogs();
    run.on_sleep = [&](int n) {
        // The 25th sleep has brought now to 0.5 s; 35,000,000 ticks more make it 4 s.
        if (n == 25) run.now += 35'000'000;  // held up 3.5 s
    };
    run.stop_after = 60;
    ASSERT_TRUE(run.run());
    // The next block was due at 14,336 + 1,024 = 15,360, so 184,800 - 15,360 = 169,440 frames or
    // 3.53 s are skipped, reported in whole seconds and just once.
    EXPECT_EQ(sink->messages(), std::vector<std::string>{"audio: 3 s skipped"});

    const auto packets = run.backlogs->audio[0].snapshot();
    // Blocks in sequence step by 1,024, so the largest step is the skip.
    int64_t biggest_step = 0;
    for (size_t i = 1; i < packets.size(); ++i) {
        biggest_step = std::max(biggest_step, packets[i].pts() - packets[i - 1].pts());
    }
    // Before: the last block started at 14,336 (target 15,840 at 0.48 s). After: now is 4 s,
    // the target 184,800, and the blocks resume there.
    EXPECT_EQ(biggest_step, 184'800 - 14'336);
}

}  // namespace
}  // namespace brenvik::audio
