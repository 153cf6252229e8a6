// The tone mapper on Direct3D 11: the core's shader text compiled and drawn on half-float
// captures, read back against the core's CPU maths; the compiler's errors.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <regex>
#include <vector>

#include "platform/tone_math.hpp"
#include "platform/tonemap.hpp"
#include "platform/windows/d3d_support.hpp"
#include "video/tone_mapper.hpp"

namespace brenvik {
namespace {

using platform::Rgb;
using platform::TextureFormat;
using testing_support::from_half;
using testing_support::half_bits;
using testing_support::make_texture;
using testing_support::read_texture;
using testing_support::test_device;

// scRGB colours across the sRGB curve's linear end, the knee and the shoulder.
const Rgb COLOURS[] = {
    {0.0f, 0.0f, 0.0f},            // black
    {0.001f, 0.002f, 0.0031308f},  // sRGB's linear part and its end
    {0.004f, 0.01f, 0.05f},        // just past it
    {0.1f, 0.25f, 0.5f},           // the curve's middle
    {0.79f, 0.8f, 0.3f},           // at the knee
    {0.81f, 0.85f, 0.9f},          // just above it
    {1.0f, 0.5f, 0.25f},           // SDR white in one channel
    {1.25f, 1.5f, 2.0f},           // the shoulder
    {2.0f, 1.0f, 0.5f},            // its ratios kept
    {2.5f, 0.0f, 0.0f},            // 200 nits
    {5.0f, 5.0f, 5.0f},            // 400 nits grey
    {12.5f, 3.0f, 0.1f},           // 1000 nits
    {125.0f, 62.5f, 1.0f},         // 10,000 nits
    {-0.5f, 0.25f, -2.0f},         // outside BT.709
    {-1.0f, -1.0f, -1.0f},         // all negative
    {0.5f, -0.1f, 3.0f},           // one negative, one bright
};
constexpr uint32_t WIDTH = std::size(COLOURS);
constexpr uint32_t HEIGHT = 5;

// Row y holds the colours rotated by `shift + y`, so a texel read from the wrong place shows.
struct Picture {
    std::vector<uint16_t> halves;  // RGBA
    const Rgb& colour(uint32_t x, uint32_t y) const { return COLOURS[(x + y + shift) % WIDTH]; }
    uint32_t shift = 0;
};

Picture picture(uint32_t shift) {
    Picture p;
    p.shift = shift;
    for (uint32_t y = 0; y < HEIGHT; ++y)
        for (uint32_t x = 0; x < WIDTH; ++x) {
            const Rgb& c = p.colour(x, y);
            for (float v : {c.r, c.g, c.b, 1.0f}) p.halves.push_back(half_bits(v));
        }
    return p;
}

platform::Texture capture_texture(platform::Device& device, const Picture& p) {
    return {make_texture(
                device, {DXGI_FORMAT_R16G16B16A16_FLOAT, WIDTH, HEIGHT, D3D11_BIND_SHADER_RESOURCE},
                p.halves.data(), WIDTH * 8),
            TextureFormat::Rgba16f, WIDTH, HEIGHT};
}

uint8_t code(float encoded) {
    return static_cast<uint8_t>(std::lround(std::clamp(encoded, 0.0f, 1.0f) * 255.0f));
}

// Every pixel of the pass's B8G8R8A8 result against the CPU maths on the same half floats;
// returns the largest difference in 8-bit codes.
int worst_difference(platform::Device& device, const platform::Texture& result, const Picture& p,
                     float scale) {
    const std::vector<uint8_t> bgra = read_texture(device, result.texture.get());
    if (bgra.size() != size_t{WIDTH} * HEIGHT * 4) return 256;
    int worst = 0;
    for (uint32_t y = 0; y < HEIGHT; ++y)
        for (uint32_t x = 0; x < WIDTH; ++x) {
            const Rgb& c = p.colour(x, y);
            const Rgb in{from_half(half_bits(c.r)), from_half(half_bits(c.g)),
                         from_half(half_bits(c.b))};
            const Rgb out = platform::tone_map_pixel(in, scale, platform::TONE_MAP_KNEE);
            const uint8_t* px = &bgra[(size_t{y} * WIDTH + x) * 4];
            const int expected[] = {code(out.b), code(out.g), code(out.r), 255};
            for (int i = 0; i < 4; ++i) {
                const int d = std::abs(px[i] - expected[i]);
                if (d > 1)
                    ADD_FAILURE() << "pixel (" << x << ", " << y << ") of " << c.r << ", " << c.g
                                  << ", " << c.b << " at scale " << scale << ": channel " << i
                                  << " is " << int{px[i]} << ", not " << expected[i];
                worst = std::max(worst, d);
            }
        }
    return worst;
}

TEST(WindowsToneMapper, DrawsTheCpuMathsAtEachWhiteLevel) {
    auto device = test_device();
    ASSERT_TRUE(device);
    const Picture first = picture(0), second = picture(7);
    const platform::Texture a = capture_texture(*device, first);
    const platform::Texture b = capture_texture(*device, second);
    ASSERT_TRUE(a.texture && b.texture);
    for (const float white : {80.0f, 200.0f, 250.0f, 1000.0f}) {
        SCOPED_TRACE(white);
        auto mapper = video::ToneMapper::create(*device, WIDTH, HEIGHT, white);
        ASSERT_TRUE(mapper) << mapper.error().chain();
        const float scale = platform::tone_map_scale(white);
        // The target is drawn anew by every run.
        for (const auto* run : {&a, &b, &a}) {
            auto result = mapper->run(*run);
            ASSERT_TRUE(result) << result.error().chain();
            EXPECT_EQ((*result)->format, TextureFormat::Bgra8);
            EXPECT_LE(worst_difference(*device, **result, run == &a ? first : second, scale), 1);
        }
    }
}

TEST(WindowsToneMapper, RefusesAPictureOfAnotherKind) {
    auto device = test_device();
    ASSERT_TRUE(device);
    auto mapper = video::ToneMapper::create(*device, WIDTH, HEIGHT, 200.0f);
    ASSERT_TRUE(mapper) << mapper.error().chain();
    const Picture p = picture(0);
    platform::Texture wrong_size = capture_texture(*device, p);
    wrong_size.width = WIDTH + 1;
    platform::Texture wrong_format = capture_texture(*device, p);
    wrong_format.format = TextureFormat::Bgra8;
    for (const auto* input : {&wrong_size, &wrong_format}) {
        auto result = mapper->run(*input);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().chain(), "tone mapping takes a half-float picture of 16x5");
    }
}

TEST(WindowsToneMapper, CompilerErrorsCarryTheCodeAndTheMessages) {
    auto device = test_device();
    ASSERT_TRUE(device);
    const std::string constants = "static const float SCALE = 1;\nstatic const float KNEE = 0.8;\n";
    const std::string vs =
        "\nfloat4 vs(uint id : SV_VertexID) : SV_Position { return float4(0, 0, 0, 1); }\n";
    const char* const broken_ps[] = {
        "float4 ps(float4 p : SV_Position) : SV_Target { return p +; }\n",
        "float4 ps(float4 p : SV_Position) : SV_Target { return undefined_name * p; }\n",
        "float4 not_ps(float4 p : SV_Position) : SV_Target { return p; }\n",
    };
    // The Windows error, then the compiler's messages trimmed at both ends.
    const std::regex form(R"(tone mapping shader: [^\n]*\(0x[0-9A-F]{8}\) \S[\s\S]*\S)");
    for (const char* ps : broken_ps) {
        SCOPED_TRACE(ps);
        const std::string text = constants + vs + ps;
        auto pass = platform::create_tone_map_pass(*device, 4, 4, {text, 1.0f, 0.8f});
        ASSERT_FALSE(pass);
        const std::string message = pass.error().chain();
        EXPECT_TRUE(std::regex_match(message, form)) << message;
    }
    // A broken vertex shader fails the same way, before the pixel shader is looked at.
    auto pass = platform::create_tone_map_pass(*device, 4, 4, {constants + "float4 vs(", 1, 0.8f});
    ASSERT_FALSE(pass);
    EXPECT_TRUE(std::regex_match(pass.error().chain(), form)) << pass.error().chain();
}

}  // namespace
}  // namespace brenvik
