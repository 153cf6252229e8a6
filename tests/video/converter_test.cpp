// The letterbox rectangle and the conversion of synthetic pictures into NV12 frames.

#include <gtest/gtest.h>

#include <cmath>

#include "ff/hw.hpp"
#include "support/cpu_device.hpp"
#include "video/converter.hpp"
#include "video/frame_sample.hpp"

namespace brenvik::video {
namespace {

TEST(LetterboxRect, WorkedValues) {
    struct Case {
        uint32_t w, h, W, H;
        platform::Rect expected;
    };
    // Expected values are edges (left, top, right, bottom), not sizes. For 3440x1440 into
    // 1920x1080 the height is 1440 x 1920 / 3440 = 803 rounded down, the top (1080 - 803) / 2 =
    // 138 and the bottom 138 + 803 = 941. In the 1280x721 case the single spare row stays at the
    // bottom.
    const Case cases[] = {
        {2560, 1440, 1920, 1080, {0, 0, 1920, 1080}},
        {3440, 1440, 1920, 1080, {0, 138, 1920, 941}},
        {1280, 1024, 1920, 1080, {285, 0, 1635, 1080}},
        {1920, 1200, 1920, 1080, {96, 0, 1824, 1080}},
        {5120, 1440, 2560, 1440, {0, 360, 2560, 1080}},
        {1920, 1080, 1920, 1080, {0, 0, 1920, 1080}},
        {1920, 1080, 1280, 721, {0, 0, 1280, 720}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(letterbox_rect(c.w, c.h, c.W, c.H), c.expected) << c.w << "x" << c.h;
}

// BT.709, limited range, of a gamma-encoded colour.
Yuv bt709(double r, double g, double b) {
    // The divisors are 2 x (1 - 0.0722) and 2 x (1 - 0.2126), which bring both colour differences
    // into -0.5 to 0.5 before they are scaled to 224 steps around 128. The test colour (0.8, 0.3,
    // 0.1) has y = 0.392 and gives about Y 102, U 93, V 186.
    const double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
    return {16 + 219 * y, 128 + 224 * (b - y) / 1.8556, 128 + 224 * (r - y) / 1.5748};
}

TEST(Converter, ColourAndBlackBars) {
    SKIP_WITHOUT_CPU_DEVICE();
    auto adapters = platform::enumerate_adapters();
    ASSERT_TRUE(adapters);
    auto device = platform::create_device(*adapters->back().adapter);
    ASSERT_TRUE(device);
    struct Case {
        uint32_t in_w, in_h;
        int inside_x, inside_y;  // a point in the picture
        int bar_x, bar_y;        // a point in a bar, or -1
    };
    // The output is 640x360 throughout. A 640x480 input shrinks to 480x360, leaving 80 columns on
    // each side, so x = 10 lies in a bar. An 860x360 input becomes about 268 rows high with some
    // 46 above it, so y = 5 does.
    const Case cases[] = {
        {640, 360, 320, 180, -1, -1},   // same aspect: no bars
        {640, 480, 320, 180, 10, 180},  // narrower: bars left and right
        {860, 360, 320, 180, 320, 5},   // wider: bars at top and bottom
        {320, 180, 320, 180, -1, -1},   // scaled up
    };
    const double r = 0.8, g = 0.3, b = 0.1;
    const Yuv want = bt709(r, g, b);
    for (const auto& c : cases) {
        auto input =
            platform::create_texture(**device, platform::TextureFormat::Bgra8, c.in_w, c.in_h);
        ASSERT_TRUE(input);
        // One flat colour makes the result independent of how scaling mixes neighbouring pixels,
        // so a single sample is enough.
        platform::clear_texture(**input, float(r), float(g), float(b), 1.0f);
        auto conv = Converter::create(**device, c.in_w, c.in_h, 640, 360, 60, std::nullopt);
        ASSERT_TRUE(conv) << conv.error().chain();
        auto hw_device = ff::create_hw_device(**device);
        ASSERT_TRUE(hw_device);
        auto frames = ff::create_hw_frames(*hw_device, 640, 360);
        ASSERT_TRUE(frames);
        auto frame = ff::alloc_hw_frame(*frames);
        ASSERT_TRUE(frame);
        ASSERT_TRUE(conv->convert(**input, **frame));
        const Yuv got = sample(**frame, c.inside_x, c.inside_y);
        // The margin of 2 leaves room for rounding in the conversion to 8 bits.
        EXPECT_NEAR(got.y, want.y, 2) << c.in_w;
        EXPECT_NEAR(got.u, want.u, 2) << c.in_w;
        EXPECT_NEAR(got.v, want.v, 2) << c.in_w;
        if (c.bar_x >= 0) {
            const Yuv bar = sample(**frame, c.bar_x, c.bar_y);
            // Bars are checked exactly: black in limited range is Y 16 with neutral chroma 128,
            // not 0.
            EXPECT_EQ(bar.y, 16) << c.in_w;
            EXPECT_EQ(bar.u, 128) << c.in_w;
            EXPECT_EQ(bar.v, 128) << c.in_w;
        }
    }
}

TEST(Converter, HdrInputGoesThroughTheToneMapper) {
    SKIP_WITHOUT_CPU_DEVICE();
    auto adapters = platform::enumerate_adapters();
    ASSERT_TRUE(adapters);
    auto device = platform::create_device(*adapters->back().adapter);
    ASSERT_TRUE(device);
    // Linear 0.2 at SCALE 1 is below the knee: sRGB 0.4845.
    auto input = platform::create_texture(**device, platform::TextureFormat::Rgba16f, 64, 64);
    ASSERT_TRUE(input);
    platform::clear_texture(**input, 0.2f, 0.2f, 0.2f, 1.0f);
    // The last argument is the white level, and giving one is what makes the converter accept the
    // floating-point input.
    auto conv = Converter::create(**device, 64, 64, 64, 64, 60, 80.0f);
    ASSERT_TRUE(conv);
    auto hw_device = ff::create_hw_device(**device);
    auto frames = ff::create_hw_frames(*hw_device, 64, 64);
    auto frame = ff::alloc_hw_frame(*frames);
    ASSERT_TRUE(frame);
    ASSERT_TRUE(conv->convert(**input, **frame));
    // The sRGB curve for 0.2 gives 0.4845. The input is grey and the luma weights add up to 1, so
    // luma equals that value and Y should be near 16 + 219 x 0.4845 = 122.
    const double e = 1.055 * std::pow(0.2, 1 / 2.4) - 0.055;
    EXPECT_NEAR(sample(**frame, 32, 32).y, 16 + 219 * e, 2);

    // Without a white level the converter takes 8-bit pictures only.
    auto sdr = Converter::create(**device, 64, 64, 64, 64, 60, std::nullopt);
    ASSERT_TRUE(sdr);
    // The same floating-point texture that was converted above must now be refused with an error,
    // not converted wrongly.
    EXPECT_FALSE(sdr->convert(**input, **frame));
}

}  // namespace
}  // namespace brenvik::video
