// The loop's tick arithmetic, and the loop itself over a fake capture with a real encoder.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "clip/backlog.hpp"
#include "clock/clock.hpp"
#include "ff/mux.hpp"
#include "log/log.hpp"
#include "support/cpu_device.hpp"
#include "support/memory_sink.hpp"
#include "video/fake_capture.hpp"
#include "video/video_loop.hpp"

namespace brenvik::video {

// GoogleTest finds this by argument-dependent lookup, so it must stand in the namespace that
// encloses KeepUpMeter. Inside the unnamed namespace below it would not be found, and a failed
// comparison would not print as "5 of 10".
void PrintTo(const KeepUpMeter::Share& s, std::ostream* out) {
    *out << s.coded << " of " << s.ticks;
}

namespace {

using testing::FakeCaptureSource;

TEST(VideoLoopTicks, DueTimesFromTheStart) {
    const int64_t t0 = 1'000'000'000;
    const std::pair<int64_t, int64_t> cases[] = {
        {0, 0}, {1, 166'666}, {2, 333'333}, {3, 500'000}, {60, 10'000'000}};
    // Each time is worked out from the start and rounded down once, so the error does not add up:
    // tick 3 is due at 500'000, while three rounded periods of 166'666 would give 499'998.
    for (const auto& [i, offset] : cases) EXPECT_EQ(frame_due_time(t0, i, 60), t0 + offset) << i;
}

TEST(VideoLoopTicks, FirstIndexRoundsUp) {
    const int64_t t0 = 5'000'000;
    struct Case {
        int64_t now_offset;
        uint32_t fps;
        int64_t expected;
    };
    const Case cases[] = {{250'000, 60, 2},  // 25 ms late: ⌈1.5⌉
                          {0, 60, 0},       {-10'000'000, 60, 0}, {1, 60, 1},
                          {166'666, 60, 1}, {166'667, 60, 2},     {10'000'000, 1, 1}};
    // The index is offset * fps / 10'000'000 rounded up, and 0 for a time before the start. At 60
    // fps an offset of 166'666 gives 0.999996 and so 1, while 166'667 gives 1.000002 and so 2.
    for (const auto& c : cases)
        EXPECT_EQ(first_frame_index(t0 + c.now_offset, t0, c.fps), c.expected) << c.now_offset;
}

TEST(VideoLoopTicks, CatchUpSkipsMissedTicks) {
    const int64_t t0 = 0;
    struct Case {
        int64_t index, now;
        int64_t expected;
    };
    const Case cases[] = {{10, 2'200'000, 13},  // woke 220 ms after t0: ⌊13.2⌋
                          {10, 1'666'666, 10},  // on time
                          {10, 1'500'000, 10},  // early: never goes back
                          {10, 1'833'333, 10},  // less than a frame late
                          {10, 1'833'334, 11}};
    // The result is the larger of the given index and the elapsed ticks rounded down. Due times
    // are rounded down too, so waking exactly at tick 10's time, 1'666'666, gives 9.99 and so 9;
    // the given index keeps it at 10.
    for (const auto& c : cases)
        EXPECT_EQ(catch_up_index(c.index, c.now, t0, 60), c.expected) << c.now;
}

// Calls of the meter for ticks first to end - 1 of which every `coded_every`-th is coded; with
// `called_when_skipped` the others are seen as skipped (a full queue), else not at all (the loop
// jumped over them).
using MeterCalls = std::vector<std::pair<int64_t, bool>>;
MeterCalls meter_calls(int64_t first, int64_t end, int64_t coded_every, bool called_when_skipped) {
    MeterCalls calls;
    for (int64_t i = first; i < end; ++i) {
        // The pattern counts from `first`, so a range starts with a coded tick wherever it begins.
        // From 700 with every third coded, the first ten ticks hold 700, 703, 706 and 709, hence
        // the share of 4 in 10 expected below.
        const bool coded = (i - first) % coded_every == 0;
        if (coded || called_when_skipped) calls.emplace_back(i, coded);
    }
    return calls;
}
// Joins two stretches of calls. The right one must start at or after the end of the left one,
// because the meter is fed rising tick indices; a hole between them stands for a stall.
MeterCalls operator+(MeterCalls a, const MeterCalls& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(KeepUpMeter, GivesTheShareOfASecondWithSkippedTicksAtMostOnceAMinute) {
    using Share = KeepUpMeter::Share;
    using Warnings = std::vector<std::pair<int64_t, Share>>;  // at the call of tick index
    struct Case {
        const char* what;
        MeterCalls calls;
        Warnings expected;
    };
    // At 10 fps: a second is 10 ticks, a minute 600.
    const Case cases[] = {
        {"every tick coded", meter_calls(0, 1300, 1, true), {}},
        {"half the ticks for 130 s, the queue full",
         meter_calls(0, 1300, 2, true),
         {{10, {5, 10}}, {610, {5, 10}}, {1210, {5, 10}}}},
        {"half the ticks for 130 s, jumped over",
         meter_calls(0, 1300, 2, false),
         {{10, {5, 10}}, {610, {5, 10}}, {1210, {5, 10}}}},
        {"the first frame at tick 37", meter_calls(37, 500, 1, true), {}},
        // Ticks 20 to 44 pass without a call: the three seconds from tick 10 on are one share.
        {"a stall of 2.5 s",
         meter_calls(0, 20, 1, true) + meter_calls(45, 100, 1, true),
         {{45, {10, 30}}}},
        {"a second bout within the minute",
         meter_calls(0, 100, 2, true) + meter_calls(100, 400, 1, true) +
             meter_calls(400, 500, 2, true) + meter_calls(500, 800, 1, true),
         {{10, {5, 10}}}},
        {"a second bout after the minute",
         meter_calls(0, 100, 2, true) + meter_calls(100, 700, 1, true) +
             meter_calls(700, 800, 3, true),
         {{10, {5, 10}}, {710, {4, 10}}}},
    };
    for (const auto& c : cases) {
        // The meter remembers its last warning, so each case needs a new one. At 10 fps a warning
        // at tick 10 silences the next 600 ticks: the second bout from 400 stays quiet, and the
        // one from 700 is reported at 710.
        KeepUpMeter meter(10);
        Warnings warnings;
        // A share comes back from the first call after its second has ended, so ticks 0 to 9 are
        // reported at index 10. After the stall that call is tick 45, and the share ends at tick
        // 39, the last whole second: 10 coded of 30.
        for (const auto& [index, coded] : c.calls)
            if (auto share = meter.tick(index, coded)) warnings.emplace_back(index, *share);
        EXPECT_EQ(warnings, c.expected) << c.what;
    }
}

std::shared_ptr<platform::Device> cpu_device() {
    auto adapters = platform::enumerate_adapters();
    return platform::create_device(*adapters->back().adapter).value();
}

// Everything one run of the loop needs. The device is declared first because the converter, the
// encoder and the pictures are made from it, and members are destroyed in reverse order. Tests put
// the skip check before the Rig, whose constructor already creates the device and opens the
// encoder.
struct Rig {
    std::shared_ptr<platform::Device> device = cpu_device();
    std::shared_ptr<FakeCaptureSource::Shared> shared =
        std::make_shared<FakeCaptureSource::Shared>();
    std::optional<CaptureSession> capture;
    std::optional<Converter> converter;
    std::optional<ff::VideoEncoder> encoder;
    StopFlag stop;
    // At 240 fps a tick lasts about 4.17 ms, so runs of dozens of frames take a fraction of a
    // second.
    static constexpr uint32_t W = 320, H = 180, FPS = 240;

    Rig() {
        capture.emplace(
            CaptureSession::start_source(std::make_unique<FakeCaptureSource>(W, H, shared),
                                         Cursor::Hidden, FPS, CaptureFormat::Sdr)
                .value());
        converter.emplace(Converter::create(*device, W, H, W, H, FPS, std::nullopt).value());
        encoder.emplace(ff::VideoEncoder::open("libx264", *device, {1'000'000, W, H, FPS}).value());
    }
    std::shared_ptr<platform::Texture> picture(float grey) {
        auto t = platform::create_texture(*device, platform::TextureFormat::Bgra8, W, H).value();
        platform::clear_texture(*t, grey, grey, grey, 1.0f);
        return t;
    }
};

TEST(VideoLoop, EncodesEveryTickFromTheFirstFrameAndDrainsOnStop) {
    SKIP_WITHOUT_CPU_DEVICE();
    Rig rig;
    std::atomic<bool> delivering{true};
    // Frames arrive from a thread of their own, as from the capture's worker.
    std::thread source([&] {
        float grey = 0.0f;
        while (delivering.load()) {
            testing::deliver(*rig.shared, rig.picture(grey), Rig::W, Rig::H);
            grey = grey > 0.9f ? 0.0f : grey + 0.1f;
            std::this_thread::yield();
        }
    });
    std::vector<ff::PacketPtr> packets;
    int64_t encoded_frames = 0;
    auto sink_fn = [&](ff::PacketPtr p) {
        collect_packet(packets, std::move(p));
        // 48 ticks at 240 fps are 200 ms. Frames already queued still come out in the drain after
        // the stop, so the checks below ask for at least 48 packets.
        if (++encoded_frames == 48) rig.stop.set();
    };
    const auto sink = ff::PacketSink::of(sink_fn);
    const int64_t start = clock_now();
    auto result =
        run_video_loop(*rig.capture, *rig.converter, *rig.encoder, Rig::FPS, start, rig.stop, sink);
    // The source must be stopped and joined before the first ASSERT: a failed one returns from the
    // test, and destroying a std::thread that is still joinable ends the whole process.
    delivering = false;
    source.join();
    ASSERT_TRUE(result) << to_error(result.error()).chain();
    // The capture was told the ticks, so that a source on its own clock can time its pictures.
    EXPECT_EQ(rig.shared->ticks, std::make_pair(start, Rig::FPS));
    ASSERT_GE(packets.size(), 48u);
    for (size_t k = 1; k < packets.size(); ++k)
        EXPECT_GT(packets[k]->pts, packets[k - 1]->pts) << "pts rise with the ticks";
    // The clock is read after the loop has ended, so this is an upper bound on the ticks that have
    // come due. A frame coded ahead of its time could exceed it.
    EXPECT_LE(packets.back()->pts, (clock_now() - start) * Rig::FPS / TICKS_PER_SECOND);
    auto after = rig.encoder->encode(nullptr, sink);
    EXPECT_FALSE(after) << "the loop already drained the encoder";
}

TEST(VideoLoop, MonitorErrorsEndTheLoopClosedFirst) {
    struct Case {
        bool resize, close;
        MonitorError expected;
    };
    const Case cases[] = {{true, false, MonitorError::Resized},
                          {false, true, MonitorError::Closed},
                          {true, true, MonitorError::Closed}};
    SKIP_WITHOUT_CPU_DEVICE();
    for (const auto& c : cases) {
        Rig rig;
        // Both events are raised before the loop starts and the stop flag is never set, so only
        // the monitor error can end the run. The resized picture does reach the slot, yet no
        // packet may come of it.
        if (c.resize) testing::deliver(*rig.shared, rig.picture(0.5f), Rig::W - 1, Rig::H);
        if (c.close) testing::close_monitor(*rig.shared);
        std::vector<ff::PacketPtr> packets;
        auto sink_fn = [&](ff::PacketPtr p) { collect_packet(packets, std::move(p)); };
        auto result = run_video_loop(*rig.capture, *rig.converter, *rig.encoder, Rig::FPS,
                                     clock_now(), rig.stop, ff::PacketSink::of(sink_fn));
        ASSERT_FALSE(result);
        ASSERT_TRUE(std::holds_alternative<MonitorError>(result.error()));
        EXPECT_EQ(std::get<MonitorError>(result.error()), c.expected);
        EXPECT_TRUE(packets.empty());
    }
    EXPECT_EQ(to_error(MonitorError::Closed).chain(), "the monitor is no longer available");
    EXPECT_EQ(to_error(MonitorError::Resized).chain(), "the size of the monitor has changed");
}

TEST(VideoLoop, NoPacketBeforeTheFirstFrame) {
    SKIP_WITHOUT_CPU_DEVICE();
    Rig rig;
    std::vector<ff::PacketPtr> packets;
    int64_t first_index = -1;
    // The first frame arrives only when the loop has passed tick 20.
    auto sink_fn = [&](ff::PacketPtr p) {
        collect_packet(packets, std::move(p));
        if (packets.size() == 10) rig.stop.set();
    };
    const int64_t start = clock_now();
    std::atomic<bool> done{false};
    std::thread source([&] {
        while (clock_now() < frame_due_time(start, 20, Rig::FPS)) std::this_thread::yield();
        // The index is taken before the delivery. Taken afterwards, it could already be past the
        // tick that coded the first frame, and the check on the packets would fail. The test reads
        // it after join(), which makes the plain variable safe to share.
        first_index = (clock_now() - start) * Rig::FPS / TICKS_PER_SECOND;
        testing::deliver(*rig.shared, rig.picture(0.2f), Rig::W, Rig::H);
        done = true;
    });
    auto result = run_video_loop(*rig.capture, *rig.converter, *rig.encoder, Rig::FPS, start,
                                 rig.stop, ff::PacketSink::of(sink_fn));
    source.join();
    ASSERT_TRUE(result);
    ASSERT_FALSE(packets.empty());
    for (const auto& p : packets) EXPECT_GE(p->pts, first_index);
}

TEST(VideoLoop, TicksWhileTheEncodersQueueIsFullAreSkipped) {
    SKIP_WITHOUT_CPU_DEVICE();
    Rig rig;
    // One picture is enough for the whole run: the slot keeps its frame, and the loop codes it
    // again at each tick.
    testing::deliver(*rig.shared, rig.picture(0.4f), Rig::W, Rig::H);
    std::vector<ff::PacketPtr> packets;
    // The encoder's thread stalls on the first packet for 100 ms: 24 ticks at 240 fps, of which
    // the queue holds three.
    auto sink_fn = [&](ff::PacketPtr p) {
        if (packets.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        collect_packet(packets, std::move(p));
        if (packets.size() == 40) rig.stop.set();
    };
    auto result = run_video_loop(*rig.capture, *rig.converter, *rig.encoder, Rig::FPS, clock_now(),
                                 rig.stop, ff::PacketSink::of(sink_fn));
    ASSERT_TRUE(result) << to_error(result.error()).chain();
    ASSERT_GE(packets.size(), 40u);
    int64_t skipped = 0;
    for (size_t k = 1; k < packets.size(); ++k) {
        ASSERT_GT(packets[k]->pts, packets[k - 1]->pts);
        // Two neighbouring ticks differ by 1 and skip nothing; a step from 3 to 24 skips 20.
        skipped += packets[k]->pts - packets[k - 1]->pts - 1;
    }
    // The stall should cost about 24 - 3 = 21 ticks; asking for 10 leaves room for uneven thread
    // timing.
    EXPECT_GE(skipped, 10) << "the ticks of the stall beyond the queue's frames";
}

TEST(VideoLoop, ASlowEncoderKeepsKeyframesAtTheirTimeAndTheBacklogWithinItsBound) {
    SKIP_WITHOUT_CPU_DEVICE();
    // The sink has to be in place before the loop runs, because the warnings are read back from it
    // at the end.
    auto* log_sink = testing_support::install_memory_sink();
    log::set_max_level(log::Level::Info);
    Rig rig;
    testing::deliver(*rig.shared, rig.picture(0.3f), Rig::W, Rig::H);
    const int64_t gop = rig.encoder->codec_context()->gop_size;  // two seconds of ticks
    clip::StreamBacklog backlog(
        ff::stream_params_from_encoder(rig.encoder->codec_context()).value(), 1);
    const int64_t window = backlog.window_ticks();
    struct Seen {
        int64_t pts;
        bool key;
    };
    std::vector<Seen> seen;
    int64_t widest = 0;
    // The encoder's thread takes 20 ms a frame: it codes fewer than one tick in four at 240 fps,
    // so a count of coded frames would put the second keyframe past the end of this run.
    auto sink_fn = [&](ff::PacketPtr p) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // The pts and the key flag are read before the packet is moved into the backlog.
        const int64_t pts = p->pts;
        seen.push_back({pts, (p->flags & AV_PKT_FLAG_KEY) != 0});
        backlog.push(std::move(p));
        const auto held = backlog.snapshot();
        widest = std::max(widest, held.back().pts() - held.front().pts());
        // With an interval of 480 ticks this stops at 1080, or 4.5 s, past the keyframes due at 0,
        // 480 and 960. At 20 ms a frame that is at most about 225 coded frames, fewer than one
        // interval counted in frames.
        if (pts >= gop * 9 / 4) rig.stop.set();
    };
    auto result = run_video_loop(*rig.capture, *rig.converter, *rig.encoder, Rig::FPS, clock_now(),
                                 rig.stop, ff::PacketSink::of(sink_fn));
    ASSERT_TRUE(result) << to_error(result.error()).chain();
    ASSERT_GE(seen.size(), 2u);

    int64_t widest_gap = 0;
    for (size_t k = 1; k < seen.size(); ++k)
        widest_gap = std::max(widest_gap, seen[k].pts - seen[k - 1].pts);
    ASSERT_GT(widest_gap, 1) << "ticks were skipped";
    // The keyframes: the first frame at or after each multiple of the interval, and no other.
    std::vector<int64_t> keyframes, expected;
    int64_t next = 0;
    for (const auto& s : seen) {
        if (s.key) keyframes.push_back(s.pts);
        if (s.pts >= next) {
            expected.push_back(s.pts);
            // Moves to the first multiple after this frame, so a gap that jumps over several
            // multiples still expects one keyframe. With an interval of 480, a frame at 482 sets
            // 960.
            next = (s.pts / gop + 1) * gop;
        }
    }
    EXPECT_EQ(keyframes, expected);
    ASSERT_GE(keyframes.size(), 3u) << "the run covers two intervals";
    // Trimmed at the keyframe of the second interval, never more than an interval and the
    // widest gap beyond the window.
    EXPECT_GE(backlog.snapshot().front().pts(), gop);
    // The backlog is cut at keyframes, so it can hold almost a whole interval more than the
    // window, and a keyframe can itself come late by the widest gap.
    EXPECT_LE(widest, window + gop + widest_gap);

    std::vector<std::string> warnings;
    for (const auto& line : log_sink->lines()) {
        const std::string message = testing_support::message_of(line);
        if (message.starts_with("video: the encoder keeps up with ")) warnings.push_back(message);
    }
    ASSERT_EQ(warnings.size(), 1u) << "one warning in the first minute";
    int coded = 0, ticks = 0;
    // sscanf counts only the two numbers and would return 2 even if the text after them differed,
    // so the ending is checked separately below.
    ASSERT_EQ(std::sscanf(warnings[0].c_str(), "video: the encoder keeps up with %d of %d frames",
                          &coded, &ticks),
              2)
        << warnings[0];
    EXPECT_EQ(ticks, 240);
    // At 20 ms a frame the encoder codes at most about 50 frames in a second of 240 ticks, so a
    // quarter, 60, is a bound with some slack.
    EXPECT_LT(coded, 60) << warnings[0];
    EXPECT_TRUE(warnings[0].ends_with(" frames")) << warnings[0];
}

}  // namespace
}  // namespace brenvik::video
