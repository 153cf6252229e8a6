// Capturing system sound and the microphone from the test sound server into their timelines.

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "audio/capture.hpp"
#include "audio_tone.hpp"
#include "clock/clock.hpp"
#include "support/memory_sink.hpp"
#include "support/process.hpp"

namespace brenvik::audio {
namespace {

// Copies the samples into one contiguous vector. The result of samples() is held in a variable so
// that both iterators belong to the same sequence.
std::vector<float> contents(const SourceBuffer& buffer) {
    const auto q = buffer.samples();
    return {q.begin(), q.end()};
}

TEST(AudioCapture, TonesArriveOnTheirOwnSourceAtTheirTime) {
    const std::string sink = e2e::required_env("BRENVIK_TEST_SINK");
    const std::string feed = e2e::required_env("BRENVIK_TEST_MIC_FEED");
    // Installed before the capture threads start, so their first lines are kept for the checks at
    // the end.
    auto* log_sink = testing_support::install_memory_sink();

    // Both captures and the later frame_position calls use this one origin, which makes captured
    // frames and played instants comparable.
    const int64_t origin = clock_now();
    StopFlag stop;
    // The source without a value records system sound and the one with an empty string the default
    // microphone, as the log lines expected below show.
    AudioSource system{std::nullopt, NoiseReduction::Off, std::make_shared<SourceBuffer>(1.0f)};
    AudioSource mic{std::string(), NoiseReduction::Off, std::make_shared<SourceBuffer>(1.0f)};
    // Each thread writes its own result, which is read only after the join.
    Result<void> system_result, mic_result;
    std::thread system_thread([&] { system_result = capture_audio(system, origin, stop); });
    std::thread mic_thread([&] { mic_result = capture_audio(mic, origin, stop); });

    std::optional<int64_t> system_tone, mic_tone;
    // The two tones overlap and differ in pitch, so sound that reaches the wrong source can be
    // measured there.
    std::thread system_player([&] { system_tone = e2e::play_tone(sink, 1'000.0, 0.5f, 300); });
    std::thread mic_player([&] { mic_tone = e2e::play_tone(feed, 440.0, 0.25f, 300); });
    system_player.join();
    mic_player.join();
    // Set only after both players have returned, because the captures run until this flag and
    // would otherwise miss part of a tone.
    stop.set();
    system_thread.join();
    mic_thread.join();
    ASSERT_TRUE(system_result) << system_result.error().chain();
    ASSERT_TRUE(mic_result) << mic_result.error().chain();
    ASSERT_TRUE(system_tone && mic_tone);

    struct Expect {
        const char* name;
        const AudioSource& source;
        int64_t tone_start;
        double hz, other_hz, amplitude;
    };
    const Expect expects[] = {
        {"system audio", system, *system_tone, 1'000.0, 440.0, 0.5},
        {"microphone", mic, *mic_tone, 440.0, 1'000.0, 0.25},
    };
    for (const auto& e : expects) {
        SCOPED_TRACE(e.name);
        const auto heard =
            testing_support::hear_tone(contents(*e.source.buffer), e.source.buffer->start(),
                                       frame_position(e.tone_start, origin), e.hz,
                                       static_cast<float>(e.amplitude), e.other_hz);
        ASSERT_TRUE(heard) << "no tone arrived";
        // The division by 48 below gives milliseconds, so 960 frames allow 20 ms either way.
        EXPECT_NEAR(static_cast<double>(heard->late_frames), 0.0, 960.0)
            << "heard " << heard->late_frames / 48.0 << " ms after it was played";
        EXPECT_NEAR(heard->level, e.amplitude, 0.02);
        // The other source's tone has an amplitude of 0.25 or 0.5, so a tenth of the louder one is
        // the limit for leakage.
        EXPECT_LT(heard->other_level, 0.05);
    }

    const std::vector<std::string> lines = log_sink->messages();
    const std::string expected_lines[] = {
        "system audio: the sounds of brenvik are recorded as well: PulseAudio does not offer the "
        "capture of all other programs",
        "system audio: recording Test_Speakers",
        "microphone: recording Test_Microphone",
    };
    for (const auto& l : expected_lines) {
        EXPECT_NE(std::find(lines.begin(), lines.end(), l), lines.end()) << l;
    }
}

TEST(AudioCapture, ANewDefaultOutputEndsTheCapture) {
    const std::string sink = e2e::required_env("BRENVIK_TEST_SINK");
    const std::string feed = e2e::required_env("BRENVIK_TEST_MIC_FEED");
    auto* log_sink = testing_support::install_memory_sink();
    StopFlag stop;
    AudioSource system{std::nullopt, NoiseReduction::Off, std::make_shared<SourceBuffer>(1.0f)};
    // Starts as an error, so the final check passes only if capture_audio itself has returned a
    // success.
    Result<void> result = make_error("did not end");
    std::thread capture([&] { result = capture_audio(system, clock_now(), stop); });

    // Wait for the start line, then move the default; the capture notices at its next check.
    const auto started = [&] {
        for (const auto& l : log_sink->lines()) {
            if (l.find("system audio: recording") != std::string::npos) return true;
        }
        return false;
    };
    // Waits at most 500 times 10 ms, five seconds in all.
    for (int i = 0; i < 500 && !started(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(started());
    auto set_default = [](const std::string& name) {
        return testing_support::run_process({"pactl", "set-default-sink", name}).exit_status;
    };
    ASSERT_EQ(set_default(feed), 0);
    // The stop flag is never set in this test, so this join returns only because the capture ended
    // by itself.
    capture.join();
    // The usual default is put back before the result is asserted, so a failure below does not
    // leave it changed for other tests.
    EXPECT_EQ(set_default(sink), 0);
    // A changed device is a regular end of the capture, not an error.
    ASSERT_TRUE(result) << result.error().chain();
    EXPECT_EQ(testing_support::message_of(log_sink->lines().back()),
              "system audio: device changed");
}

}  // namespace
}  // namespace brenvik::audio
