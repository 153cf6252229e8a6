// The real capture of the test display: sizes, formats and colours of what arrives.

#include <gtest/gtest.h>

#include <chrono>

#include "clock/clock.hpp"
#include "platform/linux/texture.hpp"
#include "support/x_painter.hpp"
#include "support/x_server.hpp"
#include "video/capture.hpp"
#include "video/devices.hpp"

namespace brenvik::video {
namespace {

// Waits for a frame that passes `check`; the display delivers one per update interval.
template <class Check>
std::shared_ptr<const CapturedFrame> wait_for(const CaptureSession& s, Check check) {
    // The steady clock keeps the limit independent of changes to the system time. A caller gets
    // null after 20 seconds, so a missing frame fails the test instead of hanging it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        auto f = s.latest_frame();
        // There may be no frame yet, hence the null test before the check. Returning the shared
        // pointer keeps the texture alive while the caller looks at its pixels.
        if (f && check(*f->texture)) return f;
        std::this_thread::yield();
    }
    return nullptr;
}

// Address of one pixel. Rows are `stride` bytes apart, which need not equal width times pixel
// size. For Bgra8 at (480, 270) that is 270 strides plus 1920 bytes. The pointer is valid only
// while the frame is held.
const uint8_t* pixel(const platform::Texture& t, uint32_t x, uint32_t y) {
    return t.data + t.stride * y + platform::Texture::bytes_per_pixel(t.format) * x;
}

TEST(X11Capture, DeliversTheScreenInBothFormats) {
    testing_support::XPainter painter;
    // Keeps the pointer in the corner, away from the sampled points, since the second capture
    // below includes the cursor.
    painter.park_pointer(5, 5);
    painter.paint_quadrants();
    auto monitors = list_monitors();
    ASSERT_TRUE(monitors) << monitors.error().chain();
    ASSERT_FALSE(monitors->empty());
    const MonitorInfo& m = monitors->front();
    auto device = video::create_device(*m.adapter);
    ASSERT_TRUE(device);

    {
        auto s = CaptureSession::start(**device, m.monitor, Cursor::Hidden, 60, CaptureFormat::Sdr);
        ASSERT_TRUE(s) << s.error().chain();
        EXPECT_EQ(s->width(), 1920);
        EXPECT_EQ(s->height(), 1080);
        // Blue quadrant, lower left: B, G, R in memory.
        auto f = wait_for(*s, [](const platform::Texture& t) {
            // (480, 810) is the centre of the lower left quadrant of a 1920 x 1080 screen, well
            // away from the edges between colours.
            const uint8_t* p = pixel(t, 480, 810);
            return p[0] == 0xC8 && p[1] == 0x1E && p[2] == 0x1E;
        });
        ASSERT_TRUE(f) << "the painted colour never arrived";
        EXPECT_EQ(f->texture->format, platform::TextureFormat::Bgra8);
        // Same frame, centre of the upper left quadrant: red is byte 2 in this format and green
        // byte 1.
        const uint8_t* red = pixel(*f->texture, 480, 270);
        EXPECT_EQ(red[2], 0xC8);
        EXPECT_EQ(red[1], 0x1E);
        EXPECT_FALSE(s->resized());
        EXPECT_FALSE(s->closed());
    }
    {
        auto s =
            CaptureSession::start(**device, m.monitor, Cursor::Captured, 60, CaptureFormat::Hdr);
        ASSERT_TRUE(s) << s.error().chain();
        // 0xC8 decodes to linear 0.578, 0x1E to 0.0130.
        auto f = wait_for(*s, [](const platform::Texture& t) {
            const auto* p = reinterpret_cast<const uint16_t*>(pixel(t, 480, 270));
            // Compared with a tolerance because half floats round, and because the value went
            // through the decoding curve.
            return std::abs(platform::float_from_half(p[0]) - 0.578f) < 0.005f;
        });
        ASSERT_TRUE(f) << "no half-float frame with the painted colour";
        EXPECT_EQ(f->texture->format, platform::TextureFormat::Rgba16f);
        // Here red comes first, unlike in the 8-bit format, so p[0] is red, p[1] green and p[3]
        // alpha, which must be fully opaque.
        const auto* p = reinterpret_cast<const uint16_t*>(pixel(*f->texture, 480, 270));
        EXPECT_NEAR(platform::float_from_half(p[1]), 0.0130f, 0.001f);
        EXPECT_EQ(platform::float_from_half(p[3]), 1.0f);
    }
}

TEST(X11Capture, KeepsDeliveringOnceItFollowsTheTicks) {
    // A display of its own: the shared one shows the other tests' pictures.
    testing_support::PrivateXServer x(testing_support::full_hd_screen());
    ASSERT_FALSE(x.display().empty()) << "no private X server";
    // list_monitors takes no display name, so the test's display has to be in place before it is
    // called.
    testing_support::DisplayOfTheTest env(x.display());
    testing_support::XPainter painter(x.display());
    painter.park_pointer(5, 5);
    painter.fill_screen(0x204060);
    auto monitors = list_monitors();
    ASSERT_TRUE(monitors) << monitors.error().chain();
    ASSERT_FALSE(monitors->empty());
    auto device = video::create_device(*monitors->front().adapter);
    ASSERT_TRUE(device);
    auto s = CaptureSession::start(**device, monitors->front().monitor, Cursor::Hidden, 60,
                                   CaptureFormat::Sdr);
    ASSERT_TRUE(s) << s.error().chain();
    // Ticks from a start in the past, as a loop that began late sees them, and at another rate
    // than the minimum update interval's.
    s->follow_ticks(clock_now() - 5 * TICKS_PER_SECOND, 50);
    // The first colour is already on the screen and passes with any frame. The other two can only
    // come from frames captured after the switch to ticks, so they prove that delivery goes on.
    for (uint32_t rgb : {0x204060u, 0x608020u, 0x802040u}) {
        painter.fill_screen(rgb);
        const auto f = wait_for(*s, [&](const platform::Texture& t) {
            const uint8_t* p = pixel(t, 960, 540);
            // Takes the colour apart to match B, G, R in memory: 0x608020 needs p[2] = 0x60, p[1]
            // = 0x80 and p[0] = 0x20.
            return p[2] == (rgb >> 16 & 0xff) && p[1] == (rgb >> 8 & 0xff) && p[0] == (rgb & 0xff);
        });
        EXPECT_TRUE(f) << fmt::format("the colour {:06x} never arrived", rgb);
    }
}

// The capture of the monitor of that name, as a recording starts it.
Result<CaptureSession> capture_of(const std::string& name, Cursor cursor) {
    // Each BRENVIK_TRY hands a failure on to the caller as this function's own error.
    const auto monitors = BRENVIK_TRY(list_monitors());
    for (const auto& m : monitors) {
        if (m.name != name) continue;
        auto device = BRENVIK_TRY(video::create_device(*m.adapter));
        return CaptureSession::start(*device, m.monitor, cursor, 60, CaptureFormat::Sdr);
    }
    return make_error("no monitor {}", name);
}

// Compares the three colour bytes of a Bgra8 pixel with 0xRRGGBB and ignores the fourth.
bool pixel_is(const platform::Texture& t, uint32_t x, uint32_t y, uint32_t rgb) {
    const uint8_t* p = pixel(t, x, y);
    return p[2] == (rgb >> 16 & 0xff) && p[1] == (rgb >> 8 & 0xff) && p[0] == (rgb & 0xff);
}

// Polls because the capture notices a new size in its own time. The flag is read once more on
// return, so a change seen right at the 10 second limit still counts.
bool eventually_resized(const CaptureSession& s) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!s.resized() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return s.resized();
}

TEST(X11Capture, FollowsAMonitorThatMovesAndReportsOneThatChangesItsSize) {
    testing_support::PrivateXServer x(testing_support::full_hd_screen());
    ASSERT_FALSE(x.display().empty()) << "no private X server";
    testing_support::DisplayOfTheTest env(x.display());
    testing_support::XPainter painter(x.display());
    painter.paint_quadrants();
    // A monitor of the test's own over the upper left quadrant.
    ASSERT_TRUE(x.set_monitor("test-monitor", 0, 0, 960, 540));
    auto s = capture_of("test-monitor", Cursor::Hidden);
    ASSERT_TRUE(s) << s.error().chain();
    using testing_support::XPainter;
    // Builds a check for wait_for. The colour is captured by value because the inner lambda
    // outlives this call. The point is relative to the monitor: (480, 270) is the centre of its
    // 960 x 540 picture wherever it lies on the screen.
    const auto shows = [](uint32_t rgb) {
        return [rgb](const platform::Texture& t) { return pixel_is(t, 480, 270, rgb); };
    };
    EXPECT_TRUE(wait_for(*s, shows(XPainter::QUADRANTS[0])));

    // Moved over the upper right quadrant, at the same size: the picture follows it.
    ASSERT_TRUE(x.set_monitor("test-monitor", 960, 0, 960, 540));
    // The same picture point now shows screen position (1440, 270), so the colour changes only if
    // the capture reads from the new place.
    EXPECT_TRUE(wait_for(*s, shows(XPainter::QUADRANTS[1])));
    EXPECT_FALSE(s->resized());
    EXPECT_FALSE(s->closed());

    // Only the width changes, from 960 to 800, at an unchanged position. That must be reported as
    // a resize and not as the end of the capture.
    ASSERT_TRUE(x.set_monitor("test-monitor", 960, 0, 800, 540));
    EXPECT_TRUE(eventually_resized(*s));
    EXPECT_FALSE(s->closed());
}

TEST(X11Capture, ReportsAScreenModeThatShrinksOrGrows) {
    testing_support::PrivateXServer x(testing_support::full_hd_screen());
    ASSERT_FALSE(x.display().empty()) << "no private X server";
    testing_support::DisplayOfTheTest env(x.display());
    // The mode has to be known to the server before xrandr can select it below.
    ASSERT_TRUE(x.add_mode_1280x720());
    // Each pair is a starting mode and the mode to change to, so shrinking and growing are both
    // covered, each with a fresh capture.
    const std::pair<std::string, std::string> changes[] = {{"1920x1080", "1280x720"},
                                                           {"1280x720", "1920x1080"}};
    for (const auto& [from, to] : changes) {
        ASSERT_EQ(x.run({"xrandr", "--output", "screen", "--mode", from}), 0);
        auto s = capture_of("screen", Cursor::Captured);
        ASSERT_TRUE(s) << s.error().chain();
        EXPECT_EQ(std::to_string(s->width()) + "x" + std::to_string(s->height()), from);
        // Any frame will do: it shows that the capture is running at the old size before the mode
        // changes under it.
        EXPECT_TRUE(wait_for(*s, [](const platform::Texture&) { return true; })) << from;
        ASSERT_EQ(x.run({"xrandr", "--output", "screen", "--mode", to}), 0);
        EXPECT_TRUE(eventually_resized(*s)) << from << " to " << to;
        EXPECT_FALSE(s->closed());
    }
}

}  // namespace
}  // namespace brenvik::video
