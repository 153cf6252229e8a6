// The Linux converter against the libswscale conversion it replaced.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

extern "C" {
#include <libswscale/swscale.h>
}

#include "ff/hw.hpp"
#include "platform/linux/texture.hpp"
#include "video/converter.hpp"
#include "video/frame_sample.hpp"

namespace brenvik::video {
namespace {

// The conversion this converter replaced: libswscale from BGRx in full range to BT.709 limited
// range into the rectangle, point sampling at the same size and bilinear otherwise.
void swscale_reference(const platform::Texture& in, AVFrame& out, platform::Rect r) {
    // The size of the picture without its bars. Scaling goes to this rectangle and not to the
    // whole frame, so the reference never writes the bars.
    const int dw = r.right - r.left, dh = r.bottom - r.top;
    const auto format = static_cast<AVPixelFormat>(out.format);
    const int flags = dw == int(in.width) && dh == int(in.height) ? SWS_POINT : SWS_BILINEAR;
    SwsContext* sws = sws_getContext(int(in.width), int(in.height), AV_PIX_FMT_BGR0, dw, dh, format,
                                     flags, nullptr, nullptr, nullptr);
    // A fatal assertion returns from the function it stands in, which is why this helper returns
    // void and reports through the test itself.
    ASSERT_TRUE(sws);
    const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
    // The 1 marks the source as full range and the 0 after the second table marks the output as
    // limited range. Brightness stays at 0; contrast and saturation are 16.16 fixed point, so 1 <<
    // 16 is a factor of one.
    sws_setColorspaceDetails(sws, bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
    // The luma pointer starts at the rectangle's top left corner, while the row strides remain
    // those of the whole frame.
    uint8_t* dst[4] = {out.data[0] + r.top * out.linesize[0] + r.left};
    // NV12 keeps U and V interleaved, so half as many pairs of two bytes give the same byte offset
    // as luma; planar chroma has one byte per two pixels. A left edge of 80 means 80 bytes in NV12
    // and 40 in YUV420P. Both rely on even left and top edges.
    const int chroma_x = format == AV_PIX_FMT_NV12 ? r.left : r.left / 2;
    for (int p = 1; p < (format == AV_PIX_FMT_NV12 ? 2 : 3); ++p)
        dst[p] = out.data[p] + r.top / 2 * out.linesize[p] + chroma_x;
    const uint8_t* src[4] = {in.data};
    const int src_stride[4] = {int(in.stride)};
    sws_scale(sws, src, src_stride, 0, int(in.height), dst, out.linesize);
    sws_freeContext(sws);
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
    // The output is 640x360 in every case. Inputs of the same shape fill it, while 640x480 shrinks
    // by 0.75 and 960x360 by two thirds, which leaves bars.
    const Case cases[] = {
        {640, 360, AV_PIX_FMT_NV12, 1},    {640, 360, AV_PIX_FMT_YUV420P, 1},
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
        // The generator is seeded again for each case, so a failing colour comes back on the next
        // run.
        for (uint32_t by = 0; by < c.in_h; by += BLOCK) {
            for (uint32_t bx = 0; bx < c.in_w; bx += BLOCK) {
                uint8_t bgr[3];
                for (auto& v : bgr) v = static_cast<uint8_t>(std::rand() % 256);
                if (std::rand() % 4 == 0) bgr[1] = bgr[2] = bgr[0];
                // The minimum clips blocks at the edge: 360 rows are 22 blocks of 16 and one of 8.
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
        // Set before the two frames are allocated, so that both take the case's pixel format and
        // can be compared plane by plane.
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
        // Steps of two visit each 4:2:0 chroma sample once, together with one of its four luma
        // samples.
        for (int y = 0; y < 360; y += 2) {
            for (int x = 0; x < 640; x += 2) {
                const Yuv got = sample_any(**ours, x, y);
                const bool inside = x >= r.left && x < r.right && y >= r.top && y < r.bottom;
                // Bars are held to exact limited-range black, with no tolerance and without the
                // reference frame.
                if (!inside) {
                    EXPECT_EQ(got.y, 16) << c.in_w << " at " << x << "," << y;
                    EXPECT_EQ(got.u, 128) << c.in_w << " at " << x << "," << y;
                    EXPECT_EQ(got.v, 128) << c.in_w << " at " << x << "," << y;
                    continue;
                }
                // Compare only well inside a block, where both filters see one colour.
                const double sx = (x - r.left + 0.5) / scale, sy = (y - r.top + 0.5) / scale;
                // The margin is in input pixels and widens as the picture shrinks, because a
                // shrinking filter reads more of them. At a scale of 0.75 it is 4, so only
                // positions from 4 to 12 within a block of 16 count; an output pixel 8 columns
                // into the picture maps to 8.5 / 0.75 = 11.3 and is compared. When scaling up, the
                // minimum keeps it at 3.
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
        // Guards against a pass in which the margin or a wrong rectangle has skipped nearly all of
        // the 57,600 sampled positions.
        EXPECT_GT(compared, 1000) << c.in_w;
    }
}

}  // namespace
}  // namespace brenvik::video
