// The converter on the Direct3D 11 video processor: BT.709 limited-range NV12, the picture in its
// rectangle with black bars, and the slice of a frames array. Wine has no video processor, so
// these run on Windows only; under Wine the converter's failure is checked instead.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
}

#include "platform/convert.hpp"
#include "platform/tone_math.hpp"
#include "platform/windows/d3d_support.hpp"
#include "platform/windows/wine.hpp"
#include "video/converter.hpp"

namespace brenvik {
namespace {

using testing_support::ComPtr;
using testing_support::make_texture;
using testing_support::read_texture;
using testing_support::running_under_wine;
using testing_support::test_device;

constexpr const char* NEEDS_WINDOWS =
    "needs a Windows machine: Wine's Direct3D 11 has no video processor (ID3D11VideoDevice) and "
    "no NV12 render targets";

// The members lie in the byte order of a BGRA8 pixel, so a braced colour reads blue first: {0, 0,
// 255} is red.
struct Bgr {
    uint8_t b, g, r;
};

struct Yuv {
    int y, u, v;
};

// BT.709, full-range RGB into limited-range YCbCr.
Yuv bt709_limited(Bgr c) {
    // The sums run on fractions of 1. Full red gives y = 0.2126, so Y is 16 + 46.6, rounded to 63;
    // U is 128 - 25.7, rounded to 102; V is 128 + 224 * 0.7874 / 1.5748 = 240. Equal r, g and b
    // leave both differences at zero, so a grey has U and V at 128.
    const double r = c.r / 255.0, g = c.g / 255.0, b = c.b / 255.0;
    const double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
    return {static_cast<int>(std::lround(16 + 219 * y)),
            static_cast<int>(std::lround(128 + 224 * (b - y) / 1.8556)),
            static_cast<int>(std::lround(128 + 224 * (r - y) / 1.5748))};
}

platform::Texture solid_picture(platform::Device& device, uint32_t width, uint32_t height, Bgr c) {
    auto texture = platform::create_texture(device, platform::TextureFormat::Bgra8, width, height);
    // A helper that returns a value cannot use ASSERT, so a failed creation is recorded as a test
    // failure and an empty texture goes back to the caller.
    if (!texture) {
        ADD_FAILURE() << texture.error().chain();
        return {};
    }
    platform::clear_texture(**texture, c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, 1.0f);
    return **texture;
}

// An encoder frame as FFmpeg's D3D11 frames carry it: the texture, then the array slice.
AVFrame encoder_frame(ID3D11Texture2D* texture, intptr_t slice = 0) {
    // The frame only borrows the texture: no buffer reference is set, so the caller keeps the
    // texture alive while the frame is in use. The slice number travels as a pointer value and is
    // not an address.
    AVFrame frame{};
    frame.format = AV_PIX_FMT_D3D11;
    frame.data[0] = reinterpret_cast<uint8_t*>(texture);
    frame.data[1] = reinterpret_cast<uint8_t*>(slice);
    return frame;
}

ComPtr<ID3D11Texture2D> nv12_target(platform::Device& device, uint32_t width, uint32_t height,
                                    UINT slices = 1) {
    // The video processor writes through an output view, which needs the render target binding.
    // NV12 needs an even width and height.
    return make_texture(device,
                        {DXGI_FORMAT_NV12, width, height, D3D11_BIND_RENDER_TARGET, slices});
}

// Counts the samples of an NV12 read-back inside (or outside) `r` that miss the expected
// colour by more than 2; -1 when nothing was read back.
struct Nv12 {
    // Refers to the caller's read-back, which must outlive this view.
    const std::vector<uint8_t>& bytes;
    uint32_t width, height;
    int misses(const platform::Rect& r, bool inside, Yuv want) const {
        // A 64x48 picture must give 4608 bytes, 3072 of luma and 1536 of chroma. The -1 fails a
        // comparison with 0, so an empty read-back cannot pass for a picture without misses.
        if (bytes.size() != size_t{width} * height * 3 / 2) return -1;
        // Right and bottom are exclusive. The coordinates are compared as signed numbers because a
        // rectangle widened past the picture has negative edges, and as unsigned a left edge of -2
        // would lie beyond every pixel.
        auto in = [&](uint32_t x, uint32_t y) {
            return static_cast<int32_t>(x) >= r.left && static_cast<int32_t>(x) < r.right &&
                   static_cast<int32_t>(y) >= r.top && static_cast<int32_t>(y) < r.bottom;
        };
        int n = 0;
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width; ++x) {
                if (in(x, y) != inside) continue;
                n += std::abs(bytes[size_t{y} * width + x] - want.y) > 2;
                // One U and V pair serves a block of 2x2 pixels, so it is checked once, at the
                // block's top left pixel, and that pixel decides whether the pair counts as
                // inside.
                if (x % 2 || y % 2) continue;
                // The chroma rows follow the luma rows at the same width, U and V alternating. In
                // a 64x48 picture the pixel (10, 6) has its luma at 394 and its U at 64 * (48 + 3)
                // + 10 = 3274, with V right after.
                const uint8_t* uv = &bytes[size_t{width} * (height + y / 2) + x];
                n += std::abs(uv[0] - want.u) > 2;
                n += std::abs(uv[1] - want.v) > 2;
            }
        return n;
    }
};

// Larger than the test pictures on each side, so that inside = true checks the whole picture.
const platform::Rect EVERYWHERE{-1, -1, 1 << 20, 1 << 20};

class WindowsVideoProcessor : public testing::Test {
  protected:
    void SetUp() override {
        // A skip in SetUp also keeps the test's body from running, so the bodies use device_
        // without a check of their own.
        if (running_under_wine()) GTEST_SKIP() << NEEDS_WINDOWS;
        device_ = test_device();
        ASSERT_TRUE(device_);
    }
    std::shared_ptr<platform::Device> device_;
};

TEST_F(WindowsVideoProcessor, ConvertsColoursToBt709LimitedRange) {
    constexpr uint32_t W = 64, H = 48;
    auto vp = platform::create_video_processor(*device_, W, H, W, H, 60, {0, 0, W, H});
    ASSERT_TRUE(vp) << vp.error().chain();
    const ComPtr<ID3D11Texture2D> target = nv12_target(*device_, W, H);
    ASSERT_TRUE(target);
    const Bgr colours[] = {{0, 0, 0},   {255, 255, 255}, {0, 0, 255},   {0, 255, 0},
                           {255, 0, 0}, {128, 128, 128}, {50, 100, 200}};
    // The colours share one processor and one target, so each pass must overwrite all that the
    // pass before left.
    for (const Bgr c : colours) {
        // As int, since a uint8_t would be printed as a character.
        SCOPED_TRACE(testing::Message() << int{c.r} << ", " << int{c.g} << ", " << int{c.b});
        const platform::Texture input = solid_picture(*device_, W, H, c);
        AVFrame frame = encoder_frame(target.get());
        auto done = (*vp)->blt(input, frame);
        ASSERT_TRUE(done) << done.error().chain();
        const std::vector<uint8_t> out = read_texture(*device_, target.get());
        EXPECT_EQ((Nv12{out, W, H}.misses(EVERYWHERE, true, bt709_limited(c))), 0);
    }
}

TEST_F(WindowsVideoProcessor, LetterboxesWithBlackBars) {
    struct Case {
        uint32_t in_w, in_h, out_w, out_h;
    };
    // Bars at top and bottom, then at left and right.
    for (const Case c : {Case{344, 144, 192, 108}, Case{128, 102, 192, 108}}) {
        SCOPED_TRACE(testing::Message() << c.in_w << "x" << c.in_h);
        // By proportion, 344x144 fills the width of 192 with about 80 rows and leaves about 14 for
        // each bar; 128x102 fills the height of 108 with about 136 columns and leaves about 28 on
        // each side.
        const platform::Rect dest = video::letterbox_rect(c.in_w, c.in_h, c.out_w, c.out_h);
        auto vp =
            platform::create_video_processor(*device_, c.in_w, c.in_h, c.out_w, c.out_h, 30, dest);
        ASSERT_TRUE(vp) << vp.error().chain();
        const ComPtr<ID3D11Texture2D> target = nv12_target(*device_, c.out_w, c.out_h);
        const platform::Texture input = solid_picture(*device_, c.in_w, c.in_h, {255, 255, 255});
        AVFrame frame = encoder_frame(target.get());
        auto done = (*vp)->blt(input, frame);
        ASSERT_TRUE(done) << done.error().chain();
        const std::vector<uint8_t> out = read_texture(*device_, target.get());
        const Nv12 nv12{out, c.out_w, c.out_h};
        // Two pixels of slack at each edge for the scaler's filter and the chroma's 2x2 blocks.
        const platform::Rect inner{dest.left + 2, dest.top + 2, dest.right - 2, dest.bottom - 2};
        // Between inner and outer a band four pixels wide along each edge of dest stays unchecked.
        // Where dest touches the frame's edge, outer reaches beyond it, to -2 for instance.
        const platform::Rect outer{dest.left - 2, dest.top - 2, dest.right + 2, dest.bottom + 2};
        EXPECT_EQ(nv12.misses(inner, true, bt709_limited({255, 255, 255})), 0);
        EXPECT_EQ(nv12.misses(outer, false, bt709_limited({0, 0, 0})), 0);
    }
}

TEST_F(WindowsVideoProcessor, WritesTheFramesSliceOfATextureArray) {
    constexpr uint32_t W = 32, H = 32;
    auto vp = platform::create_video_processor(*device_, W, H, W, H, 60, {0, 0, W, H});
    ASSERT_TRUE(vp) << vp.error().chain();
    const ComPtr<ID3D11Texture2D> frames = nv12_target(*device_, W, H, 2);
    ASSERT_TRUE(frames);
    const Bgr black{0, 0, 0}, white{255, 255, 255};
    // Both slices are written before either is read, so a second conversion that landed in slice 0
    // would turn up there as white.
    for (const auto& [slice, colour] : {std::pair{0, black}, std::pair{1, white}}) {
        AVFrame frame = encoder_frame(frames.get(), slice);
        auto done = (*vp)->blt(solid_picture(*device_, W, H, colour), frame);
        ASSERT_TRUE(done) << done.error().chain();
    }
    const std::vector<uint8_t> first = read_texture(*device_, frames.get(), 0);
    const std::vector<uint8_t> second = read_texture(*device_, frames.get(), 1);
    EXPECT_EQ((Nv12{first, W, H}.misses(EVERYWHERE, true, bt709_limited(black))), 0);
    EXPECT_EQ((Nv12{second, W, H}.misses(EVERYWHERE, true, bt709_limited(white))), 0);

    // A frame in memory is no frame of this device.
    AVFrame memory_frame{};
    memory_frame.format = AV_PIX_FMT_NV12;
    auto refused = (*vp)->blt(solid_picture(*device_, W, H, black), memory_frame);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().chain(), "the encoder frame holds no Direct3D 11 texture");
}

TEST_F(WindowsVideoProcessor, ConvertsTheToneMappedPictureOfAnHdrCapture) {
    constexpr uint32_t W = 32, H = 32;
    // 200 nits at a white level of 200 nits is white; the scRGB texture is never read directly.
    auto input = platform::create_texture(*device_, platform::TextureFormat::Rgba16f, W, H);
    ASSERT_TRUE(input) << input.error().chain();
    // scRGB counts 1.0 as 80 nits, so 2.5 is 200 nits.
    platform::clear_texture(**input, 2.5f, 2.5f, 2.5f, 1.0f);
    auto converter = video::Converter::create(*device_, W, H, W, H, 60, 200.0f);
    ASSERT_TRUE(converter) << converter.error().chain();
    const ComPtr<ID3D11Texture2D> target = nv12_target(*device_, W, H);
    AVFrame frame = encoder_frame(target.get());
    auto done = converter->convert(**input, frame);
    ASSERT_TRUE(done) << done.error().chain();
    const float white = platform::tone_map_pixel({1.0f, 1.0f, 1.0f}, 1.0f, 0.8f).r;
    // The expected grey is computed with tone_map_pixel instead of being a fixed number, so it
    // follows a change of that curve. It is rounded to eight bits because bt709_limited takes
    // bytes.
    const auto level = static_cast<uint8_t>(std::lround(white * 255.0f));
    const std::vector<uint8_t> out = read_texture(*device_, target.get());
    EXPECT_EQ((Nv12{out, W, H}.misses(EVERYWHERE, true, bt709_limited({level, level, level}))), 0);
}

// Stands outside the fixture, whose SetUp skips under Wine, the one place where this test runs.
TEST(WindowsVideoProcessorUnderWine, FailsCleanlyOnADeviceWithoutVideo) {
    if (!running_under_wine()) GTEST_SKIP() << "Windows' devices have the video processor";
    auto device = test_device();
    ASSERT_TRUE(device);
    auto vp = platform::create_video_processor(*device, 64, 64, 64, 64, 60, {0, 0, 64, 64});
    ASSERT_FALSE(vp);
    EXPECT_TRUE(vp.error().chain().starts_with("ID3D11VideoDevice: ")) << vp.error().chain();
    // 0x80004002 is E_NOINTERFACE, COM's answer when an object does not have the interface asked
    // for.
    EXPECT_NE(vp.error().chain().find("0x80004002"), std::string::npos) << vp.error().chain();
}

}  // namespace
}  // namespace brenvik
