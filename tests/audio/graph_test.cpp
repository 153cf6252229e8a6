// The audio graph a configuration asks for, and the capture thread's retry loop.

#include <gtest/gtest.h>

#include <deque>
#include <functional>

#include "audio/graph.hpp"
#include "support/memory_sink.hpp"

namespace brenvik::audio {
namespace {

TEST(BuildAudio, SourcesAndTracksFollowTheSection) {
    struct Case {
        const char* name;
        bool system, mic;
        Tracks tracks;
        // The expected sources in order: the system audio has no selector, the microphone carries
        // the configured name.
        std::vector<std::optional<std::string>> selectors;
        std::vector<std::vector<size_t>> track_sources;  // indices into the sources
    };
    const Case cases[] = {
        {"system only, mixed", true, false, Tracks::Mixed, {std::nullopt}, {{0}}},
        {"both, mixed", true, true, Tracks::Mixed, {std::nullopt, "Head"}, {{0, 1}}},
        {"both, separate", true, true, Tracks::Separate, {std::nullopt, "Head"}, {{0}, {1}}},
        {"microphone only, separate", false, true, Tracks::Separate, {"Head"}, {{0}}},
        {"both off", false, false, Tracks::Separate, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Audio audio;
        audio.system = c.system;
        audio.mic = c.mic;
        audio.tracks = c.tracks;
        // The name is set in each case, so the cases without a microphone also show that a name
        // alone does not add a source.
        audio.mic_device = "Head";
        audio.mic_noise_reduction = NoiseReduction::High;
        auto graph = build_audio(audio);
        ASSERT_TRUE(graph) << graph.error().chain();
        ASSERT_EQ(graph->sources.size(), c.selectors.size());
        for (size_t i = 0; i < c.selectors.size(); ++i) {
            EXPECT_EQ(graph->sources[i].selector, c.selectors[i]);
            EXPECT_EQ(graph->sources[i].buffer->start(), 0);
            EXPECT_EQ(graph->sources[i].buffer->size(), 0u);
            if (c.selectors[i]) {
                EXPECT_EQ(graph->sources[i].noise, NoiseReduction::High);
            }
        }
        ASSERT_EQ(graph->tracks.size(), c.track_sources.size());
        for (size_t t = 0; t < c.track_sources.size(); ++t) {
            ASSERT_EQ(graph->tracks[t].sources.size(), c.track_sources[t].size());
            for (size_t k = 0; k < c.track_sources[t].size(); ++k) {
                // Compares pointers, not contents: a track has to read the very buffer its source
                // writes, as a copy would stay empty.
                EXPECT_EQ(graph->tracks[t].sources[k],
                          graph->sources[c.track_sources[t][k]].buffer);
            }
        }
    }
}

TEST(BuildAudio, GainsAndBitRate) {
    struct Case {
        float gain_db;
        float gain;
    };
    // The gain is 10^(dB / 20): 6 dB gives 10^0.3 = 1.9953 and -40 dB gives 10^-2 = 0.01.
    const Case cases[] = {{0.0f, 1.0f}, {6.0f, 1.9953f}, {-40.0f, 0.01f}};
    for (const auto& c : cases) {
        // The defaults turn both sources on, system audio first, which is why indices 0 and 1
        // exist below.
        Audio audio;
        audio.mic_gain_db = c.gain_db;
        audio.bitrate_kbit = 192;
        auto graph = build_audio(audio);
        ASSERT_TRUE(graph);
        EXPECT_EQ(graph->sources[0].buffer->gain(), 1.0f);  // system audio is never scaled
        EXPECT_NEAR(graph->sources[1].buffer->gain(), c.gain, 1e-4f) << c.gain_db;
        EXPECT_EQ(graph->tracks[0].encoder.context()->bit_rate, 192'000);
    }
}

TEST(StartAudioThreads, NoSourceStartsNoThread) {
    Audio audio;
    audio.system = audio.mic = false;
    auto graph = build_audio(audio);
    ASSERT_TRUE(graph);
    // The backlogs may be null here only because no thread starts that would use them.
    auto threads = start_audio_threads(std::move(*graph), nullptr, 0, std::make_shared<StopFlag>(),
                                       std::make_shared<FailureSlot>());
    ASSERT_TRUE(threads);
    EXPECT_TRUE(threads->empty());
}

TEST(StartAudioThreads, OneCaptureThreadPerSourceThenTheMixThread) {
    // With the flag already set every thread ends at once, so the lifecycle can be repeated.
    for (int round = 0; round < 3; ++round) {
        Audio audio;
        audio.tracks = Tracks::Separate;
        auto graph = build_audio(audio);
        ASSERT_TRUE(graph);
        std::vector<clip::StreamBacklog> audio_backlogs;
        for (const auto& t : graph->tracks) {
            // One backlog per track, in track order, with parameters read from its encoder. This
            // has to happen before the graph is moved into the threads.
            audio_backlogs.emplace_back(*ff::stream_params_from_encoder(t.encoder.context()), 10);
        }
        // The set needs a video backlog too; the parameters of the first audio encoder serve for
        // it, as the test looks at no video.
        auto video = clip::StreamBacklog(
            *ff::stream_params_from_encoder(graph->tracks[0].encoder.context()), 10);
        auto backlogs =
            std::make_shared<clip::BacklogSet>(std::move(video), std::move(audio_backlogs));
        auto stop = std::make_shared<StopFlag>();
        stop->set();
        auto failure = std::make_shared<FailureSlot>();
        auto threads = start_audio_threads(std::move(*graph), backlogs, 0, stop, failure);
        ASSERT_TRUE(threads) << threads.error().chain();
        EXPECT_EQ(threads->size(), 3u);
        // Joined before the checks: with a thread still running, the failure slot and the use
        // count could change after they are read.
        for (auto& t : *threads) t.join();
        for (auto& t : *threads) EXPECT_TRUE(t.is_finished());
        EXPECT_FALSE(failure->get());
        EXPECT_EQ(backlogs.use_count(), 1);  // the mix job let its reference go
    }
}

// Drives the retry loop from a script without real waiting: an attempt takes one entry from the
// front of each queue that still has one, and a pause is only counted.
struct RetryRun {
    std::deque<Result<void>> results;  // what each capture attempt returns
    // May be shorter than `results`; attempts past its end never report a running stream.
    std::deque<bool> streams;          // whether each attempt got its stream running first
    StopFlag stop;
    int attempts = 0;
    int pauses = 0;
    // Pauses count from 1, so -1 is never reached and the wait runs its full length.
    int stop_at_pause = -1;

    void run() {
        run_capture_retries(
            "microphone", stop,
            [this](const std::function<void()>& running) -> Result<void> {
                ++attempts;
                if (!streams.empty()) {
                    if (streams.front()) running();
                    streams.pop_front();
                }
                // The attempt after the last scripted result sets the flag and succeeds, which
                // ends the loop. Unless a pause stops it earlier, attempts are therefore one more
                // than results: 6 results give 7 attempts.
                if (results.empty()) {
                    stop.set();
                    return {};
                }
                auto r = std::move(results.front());
                results.pop_front();
                return r;
            },
            [this] {
                if (++pauses == stop_at_pause) stop.set();
            });
    }
};

TEST(CaptureRetries, EachDistinctTextIsLoggedOnceAndRetriedAfterTwoSeconds) {
    auto* sink = testing_support::install_memory_sink();
    RetryRun run;
    const auto missing = [] { return Result<void>(make_error("no capture device named \"X\"")); };
    run.results = {missing(), missing(), {}, missing(), make_error("server gone"), missing()};
    run.run();
    const std::vector<std::string> lines = sink->messages();
    // The text lasts across successful captures: the missing device found and lost again is
    // not logged a second time, only after another text came between.
    EXPECT_EQ(lines, (std::vector<std::string>{"microphone: no capture device named \"X\"",
                                               "microphone: server gone",
                                               "microphone: no capture device named \"X\""}));
    // Each of the five failures waits 200 pauses, 2 s at 10 ms each.
    EXPECT_EQ(run.pauses, 5 * 200);  // none after the success
    EXPECT_EQ(run.attempts, 7);
}

TEST(CaptureRetries, TheFirstStreamAfterAnOutageIsLoggedOnce) {
    auto* sink = testing_support::install_memory_sink();
    RetryRun run;
    const auto lost = [] { return Result<void>(make_error("the connection was lost")); };
    // A stream that runs and is lost, two failed attempts, a stream back that ends normally (a
    // device change), the next one lost with the same text (not logged again), one failed
    // attempt and a stream back.
    run.streams = {true, false, false, true, true, false, true};
    // Attempt 1 logs the loss, and 2 and 3 repeat its text in silence. Attempt 4 streams and logs
    // the return. Attempt 5 streams with no outage before it, so it logs nothing, and its loss has
    // the known text. Attempt 6 fails, which makes the stream of attempt 7 a second return.
    // Attempt 8 only ends the script.
    run.results = {lost(), lost(), lost(), {}, lost(), lost(), {}};
    run.run();
    const std::vector<std::string> lines = sink->messages();
    EXPECT_EQ(lines, (std::vector<std::string>{"microphone: the connection was lost",
                                               "microphone: the capture runs again",
                                               "microphone: the capture runs again"}));
    EXPECT_EQ(run.attempts, 8);
}

TEST(CaptureRetries, StopEndsTheWaitAtTheNextPause) {
    RetryRun run;
    run.results = {make_error("server gone"), make_error("server gone")};
    // The flag is set in the 5th of the 200 pauses. The loop has to look at it after each pause,
    // not after the whole wait, so the second result stays unused.
    run.stop_at_pause = 5;
    run.run();
    EXPECT_EQ(run.attempts, 1);
    EXPECT_EQ(run.pauses, 5);
}

TEST(CaptureRetries, ErrorsCarryTheirChain) {
    auto* sink = testing_support::install_memory_sink();
    RetryRun run;
    // The context goes in front of its cause, and the log line shows both. The closing attempt
    // succeeds without reporting a stream, so it adds no line and the count stays at one.
    run.results = {with_context(Result<void>(make_error("Connection refused")), "cannot connect")};
    run.run();
    ASSERT_EQ(sink->lines().size(), 1u);
    EXPECT_EQ(testing_support::message_of(sink->lines()[0]),
              "microphone: cannot connect: Connection refused");
}

}  // namespace
}  // namespace brenvik::audio
