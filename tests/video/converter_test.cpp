// The letterbox rectangle and the conversion of synthetic pictures into NV12 frames.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

extern "C" {
#include <libswscale/swscale.h>
}

#include "ff/hw.hpp"
#include "platform/linux/texture.hpp"
#include "video/converter.hpp"

namespace brenvik::video {
namespace {

TEST(LetterboxRect, WorkedValues) {
    struct Case {
        uint32_t w, h, W, H;
        platform::Rect expected;
    };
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

struct Yuv {
    double y, u, v;
};

// BT.709, limited range, of a gamma-encoded colour.
Yuv bt709(double r, double g, double b) {
    const double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
    return {16 + 219 * y, 128 + 224 * (b - y) / 1.8556, 128 + 224 * (r - y) / 1.5748};
}

Yuv sample(const AVFrame& f, int x, int y) {
    const uint8_t* uv = f.data[1] + (y / 2) * f.linesize[1] + (x / 2) * 2;
    return {double(f.data[0][y * f.linesize[0] + x]), double(uv[0]), double(uv[1])};
}

TEST(Converter, ColourAndBlackBars) {
    auto adapters = platform::enumerate_adapters();
    ASSERT_TRUE(adapters);
    auto device = platform::create_device(*adapters->back().adapter);
    ASSERT_TRUE(device);
    struct Case {
        uint32_t in_w, in_h;
        int inside_x, inside_y;  // a point in the picture
        int bar_x, bar_y;        // a point in a bar, or -1
    };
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
        EXPECT_NEAR(got.y, want.y, 2) << c.in_w;
        EXPECT_NEAR(got.u, want.u, 2) << c.in_w;
        EXPECT_NEAR(got.v, want.v, 2) << c.in_w;
        if (c.bar_x >= 0) {
            const Yuv bar = sample(**frame, c.bar_x, c.bar_y);
            EXPECT_EQ(bar.y, 16) << c.in_w;
            EXPECT_EQ(bar.u, 128) << c.in_w;
            EXPECT_EQ(bar.v, 128) << c.in_w;
        }
    }
}

TEST(Converter, HdrInputGoesThroughTheToneMapper) {
    auto adapters = platform::enumerate_adapters();
    ASSERT_TRUE(adapters);
    auto device = platform::create_device(*adapters->back().adapter);
    ASSERT_TRUE(device);
    // Linear 0.2 at SCALE 1 is below the knee: sRGB 0.4845.
    auto input = platform::create_texture(**device, platform::TextureFormat::Rgba16f, 64, 64);
    ASSERT_TRUE(input);
    platform::clear_texture(**input, 0.2f, 0.2f, 0.2f, 1.0f);
    auto conv = Converter::create(**device, 64, 64, 64, 64, 60, 80.0f);
    ASSERT_TRUE(conv);
    auto hw_device = ff::create_hw_device(**device);
    auto frames = ff::create_hw_frames(*hw_device, 64, 64);
    auto frame = ff::alloc_hw_frame(*frames);
    ASSERT_TRUE(frame);
    ASSERT_TRUE(conv->convert(**input, **frame));
    const double e = 1.055 * std::pow(0.2, 1 / 2.4) - 0.055;
    EXPECT_NEAR(sample(**frame, 32, 32).y, 16 + 219 * e, 2);

    // Without a white level the converter takes 8-bit pictures only.
    auto sdr = Converter::create(**device, 64, 64, 64, 64, 60, std::nullopt);
    ASSERT_TRUE(sdr);
    EXPECT_FALSE(sdr->convert(**input, **frame));
}

// The conversion this converter replaced: libswscale from BGRx in full range to BT.709 limited
// range into the rectangle, point sampling at the same size and bilinear otherwise.
void swscale_reference(const platform::Texture& in, AVFrame& out, platform::Rect r) {
    const int dw = r.right - r.left, dh = r.bottom - r.top;
    const auto format = static_cast<AVPixelFormat>(out.format);
    const int flags = dw == int(in.width) && dh == int(in.height) ? SWS_POINT : SWS_BILINEAR;
    SwsContext* sws = sws_getContext(int(in.width), int(in.height), AV_PIX_FMT_BGR0, dw, dh, format,
                                     flags, nullptr, nullptr, nullptr);
    ASSERT_TRUE(sws);
    const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
    sws_setColorspaceDetails(sws, bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
    uint8_t* dst[4] = {out.data[0] + r.top * out.linesize[0] + r.left};
    const int chroma_x = format == AV_PIX_FMT_NV12 ? r.left : r.left / 2;
    for (int p = 1; p < (format == AV_PIX_FMT_NV12 ? 2 : 3); ++p)
        dst[p] = out.data[p] + r.top / 2 * out.linesize[p] + chroma_x;
    const uint8_t* src[4] = {in.data};
    const int src_stride[4] = {int(in.stride)};
    sws_scale(sws, src, src_stride, 0, int(in.height), dst, out.linesize);
    sws_freeContext(sws);
}

// Luma, Cb and Cr at a pixel of either layout.
Yuv sample_any(const AVFrame& f, int x, int y) {
    if (f.format == AV_PIX_FMT_NV12) return sample(f, x, y);
    return {double(f.data[0][y * f.linesize[0] + x]),
            double(f.data[1][(y / 2) * f.linesize[1] + x / 2]),
            double(f.data[2][(y / 2) * f.linesize[2] + x / 2])};
}

TEST(Converter, MatchesTheSwscaleConversionWithExactBars) {
    auto adapters = platform::enumerate_adapters();
    ASSERT_TRUE(adapters);
    auto device = platform::create_device(*adapters->back().adapter);
    ASSERT_TRUE(device);
    constexpr int BLOCK = 16;
    struct Case {
        uint32_t in_w, in_h;
        AVPixelFormat format;
        double tolerance;  // scaling filters differ a little near the block edges
    };
    const Case cases[] = {
        {640, 360, AV_PIX_FMT_NV12, 1},
        {640, 360, AV_PIX_FMT_YUV420P, 1},
        {640, 480, AV_PIX_FMT_NV12, 2},     // bars left and right
        {960, 360, AV_PIX_FMT_YUV420P, 2},  // bars at top and bottom
        {320, 180, AV_PIX_FMT_NV12, 2},     // scaled up
    };
    for (const auto& c : cases) {
        auto input =
            platform::create_texture(**device, platform::TextureFormat::Bgra8, c.in_w, c.in_h);
        ASSERT_TRUE(input);
        // Blocks of flat colours from across the whole range, greys among them.
        std::srand(7);
        for (uint32_t by = 0; by < c.in_h; by += BLOCK) {
            for (uint32_t bx = 0; bx < c.in_w; bx += BLOCK) {
                uint8_t bgr[3];
                for (auto& v : bgr) v = static_cast<uint8_t>(std::rand() % 256);
                if (std::rand() % 4 == 0) bgr[1] = bgr[2] = bgr[0];
                for (uint32_t y = by; y < std::min(by + BLOCK, c.in_h); ++y)
                    for (uint32_t x = bx; x < std::min(bx + BLOCK, c.in_w); ++x) {
                        uint8_t* px = (*input)->data + y * (*input)->stride + 4 * x;
                        px[0] = bgr[0], px[1] = bgr[1], px[2] = bgr[2], px[3] = 255;
                    }
            }
        }
        auto hw_device = ff::create_hw_device(**device);
        ASSERT_TRUE(hw_device);
        auto frames = ff::create_hw_frames(*hw_device, 640, 360);
        ASSERT_TRUE(frames);
        ASSERT_TRUE(ff::set_memory_frame_format(*frames, c.format));
        auto ours = ff::alloc_hw_frame(*frames);
        auto theirs = ff::alloc_hw_frame(*frames);
        ASSERT_TRUE(ours && theirs);
        auto conv = Converter::create(**device, c.in_w, c.in_h, 640, 360, 60, std::nullopt);
        ASSERT_TRUE(conv) << conv.error().chain();
        ASSERT_TRUE(conv->convert(**input, **ours));
        const platform::Rect r = letterbox_rect(c.in_w, c.in_h, 640, 360);
        swscale_reference(**input, **theirs, r);
        // Where the picture goes, in whole input blocks.
        const double scale = double(r.right - r.left) / c.in_w;
        int compared = 0;
        for (int y = 0; y < 360; y += 2) {
            for (int x = 0; x < 640; x += 2) {
                const Yuv got = sample_any(**ours, x, y);
                const bool inside = x >= r.left && x < r.right && y >= r.top && y < r.bottom;
                if (!inside) {
                    EXPECT_EQ(got.y, 16) << c.in_w << " at " << x << "," << y;
                    EXPECT_EQ(got.u, 128) << c.in_w << " at " << x << "," << y;
                    EXPECT_EQ(got.v, 128) << c.in_w << " at " << x << "," << y;
                    continue;
                }
                // Compare only well inside a block, where both filters see one colour.
                const double sx = (x - r.left + 0.5) / scale, sy = (y - r.top + 0.5) / scale;
                const double margin = 3 / std::min(scale, 1.0);
                if (std::fmod(sx, BLOCK) < margin || std::fmod(sx, BLOCK) > BLOCK - margin ||
                    std::fmod(sy, BLOCK) < margin || std::fmod(sy, BLOCK) > BLOCK - margin)
                    continue;
                const Yuv want = sample_any(**theirs, x, y);
                EXPECT_NEAR(got.y, want.y, c.tolerance) << c.in_w << " at " << x << "," << y;
                EXPECT_NEAR(got.u, want.u, c.tolerance) << c.in_w << " at " << x << "," << y;
                EXPECT_NEAR(got.v, want.v, c.tolerance) << c.in_w << " at " << x << "," << y;
                ++compared;
            }
        }
        EXPECT_GT(compared, 1000) << c.in_w;
    }
}

}  // namespace
}  // namespace brenvik::video
