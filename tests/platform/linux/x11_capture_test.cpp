// The real capture of the test display: sizes, formats and colours of what arrives.

#include <gtest/gtest.h>

#include <chrono>

#include "platform/linux/texture.hpp"
#include "support/x_painter.hpp"
#include "video/capture.hpp"
#include "video/devices.hpp"

namespace brenvik::video {
namespace {

// Waits for a frame that passes `check`; the display delivers one per update interval.
template <class Check>
std::shared_ptr<const CapturedFrame> wait_for(const CaptureSession& s, Check check) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        auto f = s.latest_frame();
        if (f && check(*f->texture)) return f;
        std::this_thread::yield();
    }
    return nullptr;
}

const uint8_t* pixel(const platform::Texture& t, uint32_t x, uint32_t y) {
    return t.data + t.stride * y + platform::Texture::bytes_per_pixel(t.format) * x;
}

TEST(X11Capture, DeliversTheScreenInBothFormats) {
    testing_support::XPainter painter;
    painter.park_pointer(5, 5);
    painter.paint_quadrants();
    auto monitors = list_monitors();
    ASSERT_TRUE(monitors) << monitors.error().chain();
    ASSERT_FALSE(monitors->empty());
    const MonitorInfo& m = monitors->front();
    auto device = video::create_device(*m.adapter);
    ASSERT_TRUE(device);

    {
        auto s = CaptureSession::start(**device, m.monitor, false, 60, false);
        ASSERT_TRUE(s) << s.error().chain();
        EXPECT_EQ(s->width(), 1920);
        EXPECT_EQ(s->height(), 1080);
        // Blue quadrant, lower left: B, G, R in memory.
        auto f = wait_for(*s, [](const platform::Texture& t) {
            const uint8_t* p = pixel(t, 480, 810);
            return p[0] == 0xC8 && p[1] == 0x1E && p[2] == 0x1E;
        });
        ASSERT_TRUE(f) << "the painted colour never arrived";
        EXPECT_EQ(f->texture->format, platform::TextureFormat::Bgra8);
        const uint8_t* red = pixel(*f->texture, 480, 270);
        EXPECT_EQ(red[2], 0xC8);
        EXPECT_EQ(red[1], 0x1E);
        EXPECT_FALSE(s->resized());
        EXPECT_FALSE(s->closed());
    }
    {
        auto s = CaptureSession::start(**device, m.monitor, true, 60, true);
        ASSERT_TRUE(s) << s.error().chain();
        // 0xC8 decodes to linear 0.578, 0x1E to 0.0130.
        auto f = wait_for(*s, [](const platform::Texture& t) {
            const auto* p = reinterpret_cast<const uint16_t*>(pixel(t, 480, 270));
            return std::abs(platform::float_from_half(p[0]) - 0.578f) < 0.005f;
        });
        ASSERT_TRUE(f) << "no half-float frame with the painted colour";
        EXPECT_EQ(f->texture->format, platform::TextureFormat::Rgba16f);
        const auto* p = reinterpret_cast<const uint16_t*>(pixel(*f->texture, 480, 270));
        EXPECT_NEAR(platform::float_from_half(p[1]), 0.0130f, 0.001f);
        EXPECT_EQ(platform::float_from_half(p[3]), 1.0f);
    }
}

}  // namespace
}  // namespace brenvik::video
