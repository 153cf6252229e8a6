// The latest-frame slot and the two flags of a capture session.

#include <gtest/gtest.h>

#include "video/capture.hpp"
#include "video/fake_capture.hpp"

namespace brenvik::video {
namespace {

using testing::FakeCaptureSource;

// The tests compare textures by pointer and read use_count(), so each call makes a texture of its
// own. Its 4 by 4 size plays no part: the content size is passed to deliver() separately.
std::shared_ptr<platform::Texture> picture() {
    auto adapters = platform::enumerate_adapters();
    auto device = platform::create_device(*adapters->back().adapter);
    return platform::create_texture(**device, platform::TextureFormat::Bgra8, 4, 4).value();
}

struct Session {
    std::shared_ptr<FakeCaptureSource::Shared> shared =
        std::make_shared<FakeCaptureSource::Shared>();
    CaptureSession session;
    // The source is moved into the session, so the shared state is the test's way to reach the
    // handlers afterwards. The fake and the returned Session must hold the same object.
    static Session start(uint32_t fps = 60) {
        auto shared = std::make_shared<FakeCaptureSource::Shared>();
        auto s =
            CaptureSession::start_source(std::make_unique<FakeCaptureSource>(1920, 1080, shared),
                                         Cursor::Captured, fps, CaptureFormat::Sdr);
        return Session{shared, std::move(s).value()};
    }
};

TEST(CaptureSession, SlotKeepsTheNewestFrame) {
    auto s = Session::start();
    ASSERT_TRUE(s.shared->started);
    // Ticks are 100 ns, so a 60 fps frame is 166'666.7 of them and nine tenths of that is 150'000.
    EXPECT_EQ(s.shared->settings.min_update_ticks, 150'000);
    EXPECT_EQ(s.shared->settings.buffers, 3u);
    EXPECT_TRUE(s.shared->settings.cursor);
    EXPECT_EQ(s.session.latest_frame(), nullptr) << "nothing before the first frame";

    auto first = picture(), second = picture();
    testing::deliver(*s.shared, first, 1920, 1080);
    testing::deliver(*s.shared, second, 1920, 1080);
    auto got = s.session.latest_frame();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->texture, second) << "two frames between reads: the second";
    EXPECT_EQ(s.session.latest_frame()->texture, second) << "the slot keeps its frame";
    // The test's own pointer is one owner, so a count above 1 would mean that the slot or a
    // handler still held the first picture.
    EXPECT_EQ(first.use_count(), 1) << "the replaced frame was let go";
    EXPECT_FALSE(s.session.resized());
    EXPECT_FALSE(s.session.closed());
}

TEST(CaptureSession, ContentSizeChangeSetsResizedAndIsStored) {
    const std::pair<int32_t, int32_t> sizes[] = {{1919, 1080}, {1920, 1079}, {2560, 1440}};
    for (const auto& [w, h] : sizes) {
        // A new session for each size, since a flag left set by an earlier size would hide a miss.
        auto s = Session::start();
        auto p = picture();
        testing::deliver(*s.shared, p, w, h);
        EXPECT_TRUE(s.session.resized()) << w << "x" << h;
        ASSERT_TRUE(s.session.latest_frame());
        EXPECT_EQ(s.session.latest_frame()->texture, p);
    }
}

TEST(CaptureSession, ClosedMonitorSetsClosed) {
    auto s = Session::start();
    testing::close_monitor(*s.shared);
    EXPECT_TRUE(s.session.closed());
    EXPECT_FALSE(s.session.resized());
}

TEST(CaptureSession, LateFrameAfterCloseFindsNoSlot) {
    auto s = Session::start();
    auto shared_slot_probe = picture();
    testing::deliver(*s.shared, shared_slot_probe, 1920, 1080);
    auto held = s.session.latest_frame();
    // Keep the handler as the system would, past the session's end.
    platform::CaptureHandlers handlers;
    {
        // The fake's close() empties the shared handlers, after which deliver() calls nothing.
        // Only a copy taken beforehand can still bring a frame in.
        std::lock_guard lock(s.shared->mutex);
        handlers = s.shared->handlers;
    }
    s.session.close();
    auto late = picture();
    handlers.frame_arrived(late, 1920, 1920);
    EXPECT_EQ(late.use_count(), 1) << "a late frame is not kept";
    EXPECT_EQ(held->texture, shared_slot_probe) << "a frame still held stays valid";
    EXPECT_EQ(s.session.latest_frame(), nullptr);
}

TEST(CaptureSession, UpdateIntervalIsNineTenthsOfAFrame) {
    const std::pair<uint32_t, int64_t> cases[] = {
        {60, 150'000}, {1, 9'000'000}, {144, 62'500}, {240, 37'500}, {7, 1'285'714}};
    // The result is 9'000'000 / fps rounded down: for 7 fps, 1'285'714.28 becomes 1'285'714.
    for (const auto& [fps, ticks] : cases) EXPECT_EQ(min_update_interval_ticks(fps), ticks) << fps;
}

}  // namespace
}  // namespace brenvik::video
