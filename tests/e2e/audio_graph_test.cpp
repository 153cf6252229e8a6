// The whole audio side of a recording against the test sound server: graph, capture and mix
// threads, the backlogs they fill, and a sound server that dies and comes back.

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include "../audio/aac_decode.hpp"
#include "audio/graph.hpp"
#include "audio_tone.hpp"
#include "clock/clock.hpp"
#include "ff/mux.hpp"
#include "private_pulse.hpp"
#include "support/memory_sink.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace brenvik::audio {
namespace {

// Linux lists each thread of the process as a directory here, with its name in the file comm. The
// kernel keeps 15 characters of a name, enough for the ones searched below.
std::vector<std::string> thread_names() {
    std::vector<std::string> names;
    DIR* dir = opendir("/proc/self/task");
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        // A thread can end between the listing and this read. The name then stays empty and
        // matches nothing.
        std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string name;
        std::getline(comm, name);
        names.push_back(name);
    }
    closedir(dir);
    return names;
}

// A recording's audio side without the video: the graph, one backlog per track, the threads.
struct AudioRecording {
    // Shared with the threads, which fill the backlogs while the tests read snapshots of them.
    std::shared_ptr<clip::BacklogSet> backlogs;
    std::shared_ptr<StopFlag> stop = std::make_shared<StopFlag>();
    std::shared_ptr<FailureSlot> failure = std::make_shared<FailureSlot>();
    std::vector<Thread> threads;
    int64_t origin = 0;

    // Builds the graph, sizes the backlogs from its encoders and starts the threads last. A failed
    // step is reported with EXPECT, as a constructor cannot use ASSERT, and can leave the thread
    // list empty, which the tests check.
    explicit AudioRecording(const Audio& audio) {
        auto graph = build_audio(audio);
        EXPECT_TRUE(graph) << graph.error().chain();
        if (!graph) return;
        // These are borrowed pointers to the encoders' contexts, so they are used before the graph
        // is moved into the threads.
        std::vector<const AVCodecContext*> contexts;
        for (const auto& t : graph->tracks) contexts.push_back(t.encoder.context());
        auto params = ff::collect_audio_stream_params(contexts);
        // The backlog set demands a video backlog as well. The parameters of the first audio track
        // fill that place, since no video is recorded here.
        auto video_params = ff::collect_audio_stream_params(std::span(contexts).first(1));
        EXPECT_TRUE(params && video_params);
        backlogs = std::make_shared<clip::BacklogSet>(
            clip::StreamBacklog(std::move(video_params->front()), 30),
            clip::make_audio_backlogs(std::move(*params), Config::defaults()));
        // Taken right before the threads start, so that frame 0 lies at the beginning of the
        // capture. Tests use the same value to turn play instants into frames.
        origin = clock_now();
        auto started = start_audio_threads(std::move(*graph), backlogs, origin, stop, failure);
        EXPECT_TRUE(started) << started.error().chain();
        if (started) threads = std::move(*started);
    }
    ~AudioRecording() { end(); }
    // Tests call this before they read the results and the destructor calls it again, so stopping
    // and joining must stay harmless when repeated.
    void end() {
        stop->set();
        for (auto& t : threads) t.join();
    }

    // Waits until the mix has encoded past `ticks` (a clock_now instant) on every track.
    void wait_for_mix_past(int64_t ticks) {
        const int64_t frame = frame_position(ticks, origin);
        // Gives up after 1,000 waits of 10 ms, about ten seconds.
        for (int i = 0; i < 1'000; ++i) {
            bool all = true;
            for (const auto& b : backlogs->audio) {
                const auto packets = b.snapshot();
                // A track without packets counts as not yet there, which also keeps back() from
                // being called on an empty snapshot.
                all = all && !packets.empty() && packets.back().pts() > frame;
            }
            if (all) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Marks the test as failed but lets it go on, so the threads are still stopped in the
        // usual way.
        ADD_FAILURE() << "the mix did not get past the tones";
    }
};

// One tone to play. The start is empty until play_together fills it with the instant at which the
// tone was played.
struct Tone {
    std::string sink;
    double hz;
    float amplitude;
    std::optional<int64_t> start;
};

// Plays all tones at once and returns when the last has ended. Each thread writes only to its own
// element and the vector does not grow meanwhile, so no lock is needed.
void play_together(std::vector<Tone>& tones) {
    std::vector<std::thread> players;
    for (auto& t : tones) {
        players.emplace_back([&t] { t.start = e2e::play_tone(t.sink, t.hz, t.amplitude, 300); });
    }
    for (auto& p : players) p.join();
    for (const auto& t : tones) ASSERT_TRUE(t.start);
}

TEST(AudioGraph, SeparateTracksCarrySystemSoundThenMicrophoneAtTheirTimes) {
    Audio audio;
    audio.tracks = Tracks::Separate;
    audio.mic_noise_reduction = NoiseReduction::Off;
    // The order matters: the entry at index k is the tone expected in track k, system sound first.
    std::vector<Tone> tones = {{e2e::required_env("BRENVIK_TEST_SINK"), 1'000.0, 0.5f, {}},
                               {e2e::required_env("BRENVIK_TEST_MIC_FEED"), 440.0, 0.25f, {}}};
    AudioRecording rec(audio);
    // One thread for each of the two captures and one for the mix.
    ASSERT_EQ(rec.threads.size(), 3u);
    // Each thread names itself as it starts; threads that libpulse starts from a capture thread
    // may carry its name too, hence at least.
    auto named = [](const char* name) {
        const auto names = thread_names();
        return std::count(names.begin(), names.end(), name);
    };
    for (int i = 0; i < 500 && (named("audio capture") < 2 || named("audio mix") < 1); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_GE(named("audio capture"), 2);
    EXPECT_GE(named("audio mix"), 1);

    play_together(tones);
    // Counted from the later of the two starts, because the players do not begin at exactly the
    // same time.
    rec.wait_for_mix_past(std::max(*tones[0].start, *tones[1].start) + 4'000'000);
    // The threads are joined before decoding, so the backlogs no longer change.
    rec.end();
    EXPECT_FALSE(rec.failure->get());

    for (size_t k = 0; k < 2; ++k) {
        SCOPED_TRACE(k == 0 ? "track 1" : "track 2");
        const Tone& mine = tones[k];
        const Tone& other = tones[1 - k];
        const auto decoded = fakes::decode_backlog(rec.backlogs->audio[k]);
        const auto onset = e2e::tone_onset(decoded.left, mine.hz, mine.amplitude);
        ASSERT_TRUE(onset) << "no tone in this track";
        const size_t first = *onset;
        // The onset is an index into the decoded samples, and adding the first timestamp places it
        // on the recording's timeline. Heard at frame 48,480 and played at 48,000, a tone is 480 /
        // 48 = 10 ms late, within the 20 ms allowed.
        const int64_t heard = decoded.first_pts + static_cast<int64_t>(first);
        const int64_t played = frame_position(*mine.start, rec.origin);
        EXPECT_NEAR(static_cast<double>(heard), static_cast<double>(played), 960.0)
            << "heard " << (heard - played) / 48.0 << " ms after it was played";
        // 14,400 frames at 48 per millisecond are the 300 ms for which a tone is played.
        EXPECT_NEAR(e2e::best_tone_amplitude(decoded.left, first, 14'400, mine.hz), mine.amplitude,
                    0.03);
        EXPECT_LT(e2e::best_tone_amplitude(decoded.left, first, 14'400, other.hz), 0.05);
    }
}

TEST(AudioGraph, MixedTrackAddsTheMicrophoneWithItsGain) {
    Audio audio;
    audio.tracks = Tracks::Mixed;
    audio.mic_gain_db = 6.0f;
    audio.mic_noise_reduction = NoiseReduction::Off;
    std::vector<Tone> tones = {{e2e::required_env("BRENVIK_TEST_SINK"), 1'000.0, 0.25f, {}},
                               {e2e::required_env("BRENVIK_TEST_MIC_FEED"), 440.0, 0.1f, {}}};
    AudioRecording rec(audio);
    // The number of threads is the same as with separate tracks: mixing reduces the tracks, not
    // the captures.
    ASSERT_EQ(rec.threads.size(), 3u);
    play_together(tones);
    rec.wait_for_mix_past(std::max(*tones[0].start, *tones[1].start) + 4'000'000);
    rec.end();
    ASSERT_EQ(rec.backlogs->audio.size(), 1u);
    const auto decoded = fakes::decode_backlog(rec.backlogs->audio[0]);
    // The players start on their own: look 100 ms into each tone.
    const auto system_onset = e2e::tone_onset(decoded.left, 1'000.0, 0.25f);
    // A gain of 6 dB is a factor of 10^(6/20) = 1.9953, so the microphone's 0.1 arrives as about
    // 0.2. Together with the 0.25 of the system sound the peak stays near 0.45, well below full
    // scale.
    const auto mic_onset = e2e::tone_onset(decoded.left, 440.0, 0.1f * 1.9953f);
    ASSERT_TRUE(system_onset && mic_onset) << "a tone is missing from the track";
    // Each tone is measured from its own onset, since the other one may start earlier or later.
    EXPECT_NEAR(e2e::best_tone_amplitude(decoded.left, *system_onset, 14'400, 1'000.0), 0.25, 0.03);
    EXPECT_NEAR(e2e::best_tone_amplitude(decoded.left, *mic_onset, 14'400, 440.0), 0.1 * 1.9953,
                0.03);
}

TEST(AudioGraph, CaptureComesBackWhenTheSoundServerDoes) {
    // This server is killed during the test, so it must not be the one that the other tests share.
    e2e::PrivatePulse pulse;
    ASSERT_TRUE(pulse.start()) << "cannot start a private PulseAudio";
    const char* before = std::getenv("PULSE_SERVER");
    // Copied because the setenv below can invalidate the pointer. Afterwards the pointer only
    // tells whether the variable was set.
    const std::string saved = before ? before : "";
    // Changed before the recording starts its threads and restored after they are joined, because
    // changing the environment is not safe while other threads read it.
    setenv("PULSE_SERVER", pulse.server().c_str(), 1);
    auto* sink = testing_support::install_memory_sink();

    Audio audio;
    // Without the microphone there is a single capture, so the lines counted below have one
    // source.
    audio.mic = false;
    AudioRecording rec(audio);
    auto count = [&](const std::string& prefix) {
        const auto lines = sink->messages();
        return std::count_if(lines.begin(), lines.end(),
                             [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
    };
    auto wait_until = [&](const std::function<bool()>& done) {
        for (int i = 0; i < 1'000 && !done(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Asked once more after the loop, so a condition that became true during the last sleep
        // still counts.
        return done();
    };
    const std::string started = "system audio: recording Private";
    ASSERT_TRUE(wait_until([&] { return count(started) == 1; }));

    pulse.kill_now();
    // Two lines are allowed for the start of the capture, and the third is taken as its reaction
    // to the lost server.
    ASSERT_TRUE(wait_until([&] { return sink->lines().size() > 2; }));
    const auto warn = sink->lines().back();
    EXPECT_NE(warn.find("[WARN] "), std::string::npos) << warn;
    EXPECT_EQ(testing_support::message_of(warn).rfind("system audio: ", 0), 0u) << warn;

    // PULSE_SERVER is not changed here, so the capture has to find the new server at the old
    // address.
    ASSERT_TRUE(pulse.start());
    // The first start line is still in the sink, so two of them mean that the capture has resumed.
    ASSERT_TRUE(wait_until([&] { return count(started) == 2; })) << "the capture did not resume";
    rec.end();
    // Losing the sound server must not count as a failure of the recording.
    EXPECT_FALSE(rec.failure->get());

    // Each distinct text at most once.
    std::vector<std::string> warns;
    for (const auto& l : sink->lines()) {
        if (l.find("[WARN] ") != std::string::npos) warns.push_back(testing_support::message_of(l));
    }
    // Sorted as a copy because std::unique finds only neighbouring duplicates. It returns the end
    // when there are none.
    std::vector<std::string> unique = warns;
    std::sort(unique.begin(), unique.end());
    EXPECT_EQ(std::unique(unique.begin(), unique.end()), unique.end());
    EXPECT_GE(warns.size(), 1u);
    // An unset variable and an empty one would both be saved as an empty string, so the pointer
    // decides between setting and unsetting.
    if (before) {
        setenv("PULSE_SERVER", saved.c_str(), 1);
    } else {
        unsetenv("PULSE_SERVER");
    }
}

}  // namespace
}  // namespace brenvik::audio
