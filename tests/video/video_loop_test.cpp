// The loop's tick arithmetic, and the loop itself over a fake capture with a real encoder.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "clock/clock.hpp"
#include "support/cpu_device.hpp"
#include "video/fake_capture.hpp"
#include "video/video_loop.hpp"

namespace brenvik::video {
namespace {

using testing::FakeCaptureSource;

TEST(VideoLoopTicks, DueTimesFromTheStart) {
    const int64_t t0 = 1'000'000'000;
    const std::pair<int64_t, int64_t> cases[] = {
        {0, 0}, {1, 166'666}, {2, 333'333}, {3, 500'000}, {60, 10'000'000}};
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
    for (const auto& c : cases)
        EXPECT_EQ(catch_up_index(c.index, c.now, t0, 60), c.expected) << c.now;
}

std::shared_ptr<platform::Device> cpu_device() {
    auto adapters = platform::enumerate_adapters();
    return platform::create_device(*adapters->back().adapter).value();
}

struct Rig {
    std::shared_ptr<platform::Device> device = cpu_device();
    std::shared_ptr<FakeCaptureSource::Shared> shared =
        std::make_shared<FakeCaptureSource::Shared>();
    std::optional<CaptureSession> capture;
    std::optional<Converter> converter;
    std::optional<ff::VideoEncoder> encoder;
    StopFlag stop;
    static constexpr uint32_t W = 320, H = 180, FPS = 240;

    Rig() {
        capture.emplace(CaptureSession::start_source(
                            std::make_unique<FakeCaptureSource>(W, H, shared), false, FPS, false)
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
        if (++encoded_frames == 48) rig.stop.set();
    };
    const auto sink = ff::PacketSink::of(sink_fn);
    const int64_t start = clock_now();
    auto result =
        run_video_loop(*rig.capture, *rig.converter, *rig.encoder, Rig::FPS, start, rig.stop, sink);
    delivering = false;
    source.join();
    ASSERT_TRUE(result) << to_error(result.error()).chain();
    // The capture was told the ticks, so that a source on its own clock can time its pictures.
    EXPECT_EQ(rig.shared->ticks, std::make_pair(start, Rig::FPS));
    ASSERT_GE(packets.size(), 48u);
    for (size_t k = 1; k < packets.size(); ++k)
        EXPECT_GT(packets[k]->pts, packets[k - 1]->pts) << "pts rise with the ticks";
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
    testing::deliver(*rig.shared, rig.picture(0.4f), Rig::W, Rig::H);
    std::vector<ff::PacketPtr> packets;
    // The encoder's thread stalls on the first packet for 100 ms: 24 ticks at 240 fps, of which
    // the queue holds three.
    auto sink_fn = [&](ff::PacketPtr p) {
        if (packets.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        collect_packet(packets, std::move(p));
        if (packets.size() == 40) rig.stop.set();
    };
    auto result = run_video_loop(*rig.capture, *rig.converter, *rig.encoder, Rig::FPS,
                                 clock_now(), rig.stop, ff::PacketSink::of(sink_fn));
    ASSERT_TRUE(result) << to_error(result.error()).chain();
    ASSERT_GE(packets.size(), 40u);
    int64_t skipped = 0;
    for (size_t k = 1; k < packets.size(); ++k) {
        ASSERT_GT(packets[k]->pts, packets[k - 1]->pts);
        skipped += packets[k]->pts - packets[k - 1]->pts - 1;
    }
    EXPECT_GE(skipped, 10) << "the ticks of the stall beyond the queue's frames";
}

}  // namespace
}  // namespace brenvik::video
