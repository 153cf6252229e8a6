// The tone mapper's numbers and its shader text.

#include <gtest/gtest.h>

#include <cmath>

#include "platform/tone_math.hpp"
#include "video/tone_mapper.hpp"

namespace brenvik::video {
namespace {

using platform::Rgb;
using platform::srgb_encode;
using platform::TONE_MAP_KNEE;
using platform::tone_map_linear;
using platform::tone_map_pixel;
using platform::tone_map_scale;

// Pins the tone mapping arithmetic as computed on the CPU, and the shader source that carries its
// two constants, scale and knee. The scale follows from the white level, the shoulder bends values
// above the knee towards 1, and the sRGB curve encodes the result. The text tests matter because
// the constants reach the shader as decimal literals.
TEST(ToneMapMath, ScaleAndItsText) {
    struct Case {
        float white;
        float scale;
        std::string text;
    };
    // The scale is 80 / white, so 200 nits gives 0.4. The last row needs plain decimals: 8.0e-6
    // must be written without an exponent.
    const Case cases[] = {{80.0f, 1.0f, "1"},
                          {200.0f, 0.4f, "0.4"},
                          {250.0f, 0.32f, "0.32"},
                          {8000.0f, 0.01f, "0.01"},
                          {1.0e7f, 8.0e-6f, "0.000008"}};
    for (const auto& c : cases) {
        EXPECT_EQ(tone_map_scale(c.white), c.scale) << c.white;
        EXPECT_EQ(shortest_float_text(tone_map_scale(c.white)), c.text) << c.white;
    }
    EXPECT_EQ(shortest_float_text(TONE_MAP_KNEE), "0.8");
}

TEST(ToneMapMath, ShoulderAboveTheKnee) {
    struct Case {
        float m, expected, tolerance;
    };
    // Up to the knee values pass unchanged, hence the zero tolerance. Above it the curve is 0.8 +
    // 0.2 * (1 - exp(-(m - 0.8) / 0.2)): for 2.0 that is 0.8 + 0.2 * (1 - exp(-6)), about 0.9995.
    const Case cases[] = {
        {0.5f, 0.5f, 0.0f},
        {0.8f, 0.8f, 0.0f},
        {1.0f, 0.8f + 0.2f * (1.0f - std::exp(-1.0f)), 1e-6f},  // about 0.926
        {2.0f, 0.9995f, 1e-4f},
        {50.0f, 1.0f, 1e-6f},
    };
    for (const auto& c : cases) {
        const Rgb out = tone_map_linear({c.m, 0.0f, 0.0f}, 1.0f, TONE_MAP_KNEE);
        EXPECT_NEAR(out.r, c.expected, c.tolerance) << c.m;
        EXPECT_LE(out.r, 1.0f);
    }
    // 2.5 (200 nits) at a white of 200 nits is 1.0 before the shoulder.
    EXPECT_NEAR(tone_map_linear({2.5f, 0, 0}, tone_map_scale(200.0f), 0.8f).r,
                tone_map_linear({1.0f, 0, 0}, 1.0f, 0.8f).r, 1e-6f);
}

TEST(ToneMapMath, HueKeptAndNegativesClipped) {
    // Equal ratios before and after show that one common factor scales all three channels.
    const Rgb out = tone_map_linear({2.0f, 1.0f, 0.5f}, 1.0f, TONE_MAP_KNEE);
    EXPECT_NEAR(out.r / out.g, 2.0f, 1e-5f);
    EXPECT_NEAR(out.g / out.b, 2.0f, 1e-5f);
    const Rgb neg = tone_map_pixel({-0.5f, 0.25f, -2.0f}, 1.0f, TONE_MAP_KNEE);
    EXPECT_EQ(neg.r, 0.0f);
    EXPECT_EQ(neg.b, 0.0f);
    EXPECT_GT(neg.g, 0.0f);
}

TEST(ToneMapMath, SrgbEncoding) {
    // This input is where the curve's linear part ends: 12.92 * 0.0031308 is about 0.04045.
    EXPECT_NEAR(srgb_encode(0.0031308f), 0.04045f, 1e-5f);
    EXPECT_NEAR(srgb_encode(1.0f), 1.0f, 1e-6f);
    EXPECT_EQ(srgb_encode(0.0f), 0.0f);
}

TEST(ToneMapShader, TextTemplate) {
    // The exact length makes an edit to the body that changes its size show up here.
    EXPECT_EQ(tone_map_shader_body().size(), 851u);
    EXPECT_EQ(tone_map_shader_body().front(), '\n');
    const std::string text = tone_map_shader_text(0.4f, 0.8f);
    EXPECT_EQ(text, "static const float SCALE = 0.4;\nstatic const float KNEE = 0.8;\n" +
                        tone_map_shader_body());
    for (const char* needle : {"Texture2D<float4> src : register(t0);", "SV_VertexID", "SV_Target",
                               "float4 vs(", "float4 ps("})
        EXPECT_NE(text.find(needle), std::string::npos) << needle;
}

}  // namespace
}  // namespace brenvik::video
