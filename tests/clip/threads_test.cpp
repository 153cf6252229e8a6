// Saves clips while a video and an audio producer keep pushing, as the recording threads do.
// Meant to be run under the thread sanitizer as well.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "base/thread.hpp"
#include "clip/backlog.hpp"
#include "clip/save.hpp"
#include "clip/test_media.hpp"
#include "support/temp_dir.hpp"

namespace brenvik::clip {
namespace {

using testing_support::copy_params;
using testing_support::encode_tone;
using testing_support::encode_video;
using testing_support::read_media_file;
using testing_support::retimed;
using testing_support::TempDir;

TEST(BacklogThreads, ClipsSaveWhileProducersPushAndTrim) {
    TempDir dir;
    const auto video = encode_video({.fps = 60, .frames = 300});
    const auto tone = encode_tone(64);

    std::vector<StreamBacklog> audio;
    // Audio keeps everything the producers push, so every clip finds its span in it even though
    // the producers run far faster than real time during the save's wait.
    audio.emplace_back(copy_params(tone.params), 700);
    audio.emplace_back(copy_params(tone.params), 700);
    auto set =
        std::make_shared<BacklogSet>(StreamBacklog(copy_params(video.params), 1), std::move(audio));

    // Video packet i of the endless stream and audio packet j, both as their encoders give them.
    auto push_video = [&](BacklogSet& s, int64_t i) {
        const AVPacket& p = *video.packets[static_cast<size_t>(i % 300)];
        s.video.push(retimed(p, i));
    };
    auto push_audio = [&](BacklogSet& s, int64_t j) {
        const AVPacket& p = *tone.packets[static_cast<size_t>(j % 60)];
        for (auto& a : s.audio) a.push(retimed(p, j * 1024));
    };
    int64_t next_video = 0, next_audio = 0;
    for (; next_video < 300; ++next_video) push_video(*set, next_video);
    for (; next_audio < 240; ++next_audio) push_audio(*set, next_audio);

    // The producers run unpaced but keep within a tenth of a second of each other's timeline, so
    // that audio and video backlogs cover about the same span, as in a recording.
    std::atomic<bool> stop{false};
    std::atomic<int64_t> video_at{next_video * 800};  // in 1/48000 ticks
    std::atomic<int64_t> audio_at{next_audio * 1024};
    constexpr int64_t LEAD = 4800;
    constexpr int64_t END = 600 * 48000;  // ten minutes of timeline, then the producers stop
    auto wait_for = [&](const std::atomic<int64_t>& other, int64_t mine) {
        while (mine > other.load() + LEAD && !stop.load()) std::this_thread::yield();
    };
    Thread video_thread("video", [&, s = set, i = next_video]() mutable {
        while (!stop.load() && i * 800 < END) {
            wait_for(audio_at, i * 800);
            push_video(*s, i++);
            video_at.store(i * 800);
        }
    });
    Thread audio_thread("audio mix", [&, s = set, j = next_audio]() mutable {
        while (!stop.load() && j * 1024 < END) {
            wait_for(video_at, j * 1024);
            push_audio(*s, j++);
            audio_at.store(j * 1024);
        }
    });

    std::weak_ptr<BacklogSet> watch = set;
    std::vector<std::string> paths;
    std::vector<double> lengths;
    Thread save_thread("save", [&, s = set] {
        for (int k = 0; k < 4; ++k) {
            paths.push_back(dir.file(fmt::format("clip{}.mp4", k)));
            auto r = save_clip(*s, paths.back(), k % 2 ? ClipLength::Short : ClipLength::Whole, 1);
            ASSERT_TRUE(r) << r.error().chain();
            lengths.push_back(*r);
            EXPECT_GT(total_backlog_bytes(*s), 0u);
        }
        stop.store(true);
    });
    // The set now lives on in the threads alone.
    set.reset();
    video_thread.join();
    audio_thread.join();
    save_thread.join();
    EXPECT_FALSE(save_thread.panicked());
    EXPECT_TRUE(watch.expired());
    EXPECT_GT(video_at.load(), 300 * 800);

    ASSERT_EQ(paths.size(), 4u);
    for (size_t k = 0; k < paths.size(); ++k) {
        SCOPED_TRACE(paths[k]);
        const auto file = read_media_file(paths[k]);
        ASSERT_TRUE(file.opened);
        ASSERT_EQ(file.streams.size(), 3u);
        const auto& v = file.streams[0];
        ASSERT_FALSE(v.packets.empty());
        EXPECT_EQ(v.packets.front().pts, 0);
        EXPECT_TRUE(v.packets.front().key);
        EXPECT_NEAR(v.seconds(v.packets.back().pts + v.packets.back().duration), lengths[k], 1e-9);
        // A window of one second keeps one to three seconds (keyframes at most two seconds apart).
        EXPECT_GE(lengths[k], 1.0);
        EXPECT_LE(lengths[k], 3.0);
        for (size_t i = 1; i < 3; ++i) EXPECT_FALSE(file.streams[i].packets.empty());
    }
}

}  // namespace
}  // namespace brenvik::clip
