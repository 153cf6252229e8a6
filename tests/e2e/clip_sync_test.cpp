// Picture and sound of a clip line up: a flash of the screen and a tone, each at a known instant,
// lie in the saved clip as far apart as they happened.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "clock/clock.hpp"
#include "e2e/audio_media.hpp"
#include "e2e/audio_tone.hpp"
#include "e2e/video_media.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "support/x_painter.hpp"

namespace brenvik {
namespace {

using testing_support::TempDir;

TEST(ClipSync, FlashAndToneKeepTheirDistance) {
    const std::string sink = audio::e2e::required_env("BRENVIK_TEST_SINK");
    testing_support::XPainter painter;
    painter.park_pointer(0, 0);
    painter.fill_screen(0x000000);

    TempDir home;
    const std::string config = home.file("config.toml");
    std::ofstream(config) << "[output]\ndir = \"" << home.file("clips")
                          << "\"\n[audio]\nmic = false\n";
    testing_support::ProcessResult result;
    std::thread clip([&] {
        result =
            testing_support::run_process({testing_support::program_path(), "--clip", "4", config},
                                         {{"XDG_CONFIG_HOME", home.file("cfg")}}, home.str());
    });
    // Well inside the recording, past its first keyframe.
    const int64_t wait_until = clock_now() + 2 * TICKS_PER_SECOND;
    while (clock_now() < wait_until) std::this_thread::yield();

    painter.fill_screen(0xFFFFFF);
    const int64_t flashed = clock_now();
    const std::optional<int64_t> toned = audio::e2e::play_tone(sink, 1'000.0, 0.5f, 300, 50);
    clip.join();
    ASSERT_EQ(result.exit_status, 0) << result.err;
    ASSERT_TRUE(toned);

    std::vector<std::string> clips;
    for (const auto& e : std::filesystem::directory_iterator(home.file("clips")))
        clips.push_back(e.path());
    ASSERT_EQ(clips.size(), 1u);
    const auto video = testing_support::decode_video(clips[0], {{960, 540}});
    double flash_seconds = -1;
    for (size_t i = 0; i < video.pts.size() && flash_seconds < 0; ++i)
        if (video.samples[i][0].y > 200) flash_seconds = video.pts[i] * av_q2d(video.time_base);
    const testing_support::DecodedAudio sound = testing_support::decode_audio(clips[0]);
    ASSERT_GE(flash_seconds, 0) << "no flash in the clip";
    const auto onset = audio::e2e::tone_onset(sound.left, 1'000.0, 0.5f);
    ASSERT_TRUE(onset) << "no tone in the clip";
    const double tone_seconds = sound.first_seconds + static_cast<double>(*onset) / 48'000.0;

    const double happened = static_cast<double>(*toned - flashed) / TICKS_PER_SECOND;
    const double recorded = tone_seconds - flash_seconds;
    RecordProperty("offset_error_ms", std::to_string((recorded - happened) * 1000));
    EXPECT_NEAR(recorded, happened, 0.035)
        << "flash at " << flash_seconds << " s, tone at " << tone_seconds << " s";
}

// The latency of the test sink, in microseconds; -1 when it cannot be read.
long sink_latency_usec(const std::string& sink) {
    const auto r = testing_support::run_process({"pactl", "list", "sinks"});
    const size_t at = r.out.find("Name: " + sink + "\n");
    if (at == std::string::npos) return -1;
    const size_t latency = r.out.find("Latency: ", at);
    return latency == std::string::npos ? -1
                                        : std::strtol(r.out.c_str() + latency + 9, nullptr, 10);
}

// A tone that plays all along is in the clip from its first second, without a gap.
TEST(ClipSync, SoundFromTheFirstSecondWithoutGaps) {
    const std::string sink = audio::e2e::required_env("BRENVIK_TEST_SINK");
    audio::e2e::ContinuousTone tone(sink);
    // A null sink that had nothing to play renders 2 s at a time, and a sound card's sink would
    // not: wait until it follows the player.
    for (int i = 0; i < 60; ++i) {
        const long latency = sink_latency_usec(sink);
        if (latency >= 0 && latency < 250'000) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    TempDir home;
    const std::string config = home.file("config.toml");
    std::ofstream(config) << "[output]\ndir = \"" << home.file("clips")
                          << "\"\n[audio]\nmic = false\n";
    const auto result =
        testing_support::run_process({testing_support::program_path(), "--clip", "3", config},
                                     {{"XDG_CONFIG_HOME", home.file("cfg")}}, home.str());
    ASSERT_EQ(result.exit_status, 0) << result.err;
    std::vector<std::string> clips;
    for (const auto& e : std::filesystem::directory_iterator(home.file("clips")))
        clips.push_back(e.path());
    ASSERT_EQ(clips.size(), 1u);
    const auto sound = testing_support::decode_audio(clips[0]);
    ASSERT_GT(sound.left.size(), 48'000u);

    // The video starts the clip at 0.
    size_t onset = 0;
    while (onset < sound.left.size() && std::fabs(sound.left[onset]) < 0.1f) ++onset;
    EXPECT_LT(sound.first_seconds + static_cast<double>(onset) / 48'000.0, 0.5)
        << "the sound begins late in the clip";
    // Up to the last 50 ms, which the encoder may leave unfinished: no 2 ms without sound.
    size_t quiet = 0;
    for (size_t i = onset; i + 2'400 < sound.left.size(); ++i) {
        quiet = std::fabs(sound.left[i]) < 1e-3f ? quiet + 1 : 0;
        ASSERT_LT(quiet, 96u) << "a gap at "
                              << sound.first_seconds + static_cast<double>(i) / 48'000.0 << " s";
    }
}

}  // namespace
}  // namespace brenvik
