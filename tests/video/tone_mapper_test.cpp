// The tone mapper's numbers, its shader text and the CPU pass.

#include <gtest/gtest.h>

#include <cmath>

#include "platform/linux/texture.hpp"
#include "video/tone_mapper.hpp"
#include "video/tone_math.hpp"

namespace brenvik::video {
namespace {

TEST(ToneMapMath, ScaleAndItsText) {
    struct Case {
        float white;
        float scale;
        std::string text;
    };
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
    const Rgb out = tone_map_linear({2.0f, 1.0f, 0.5f}, 1.0f, TONE_MAP_KNEE);
    EXPECT_NEAR(out.r / out.g, 2.0f, 1e-5f);
    EXPECT_NEAR(out.g / out.b, 2.0f, 1e-5f);
    const Rgb neg = tone_map_pixel({-0.5f, 0.25f, -2.0f}, 1.0f, TONE_MAP_KNEE);
    EXPECT_EQ(neg.r, 0.0f);
    EXPECT_EQ(neg.b, 0.0f);
    EXPECT_GT(neg.g, 0.0f);
}

TEST(ToneMapMath, SrgbEncoding) {
    EXPECT_NEAR(srgb_encode(0.0031308f), 0.04045f, 1e-5f);
    EXPECT_NEAR(srgb_encode(1.0f), 1.0f, 1e-6f);
    EXPECT_EQ(srgb_encode(0.0f), 0.0f);
}

TEST(ToneMapShader, TextTemplate) {
    EXPECT_EQ(tone_map_shader_body().size(), 851u);
    EXPECT_EQ(tone_map_shader_body().front(), '\n');
    const std::string text = tone_map_shader_text(0.4f, 0.8f);
    EXPECT_EQ(text, "static const float SCALE = 0.4;\nstatic const float KNEE = 0.8;\n" +
                        tone_map_shader_body());
    for (const char* needle : {"Texture2D<float4> src : register(t0);", "SV_VertexID", "SV_Target",
                               "float4 vs(", "float4 ps("})
        EXPECT_NE(text.find(needle), std::string::npos) << needle;
}

TEST(ToneMapPass, MatchesTheMathsWithinOneCode) {
    auto adapters = platform::enumerate_adapters();
    ASSERT_TRUE(adapters);
    auto device = platform::create_device(*adapters->back().adapter);
    ASSERT_TRUE(device);
    const float samples[][3] = {{0.0f, 0.0f, 0.0f},     {1.0f, 1.0f, 1.0f},    {2.5f, 0.5f, 0.1f},
                                {-0.3f, 0.2f, 0.0001f}, {0.001f, 0.01f, 0.1f}, {12.0f, 6.0f, 3.0f}};
    const uint32_t width = std::size(samples);
    auto input = platform::create_texture(**device, platform::TextureFormat::Rgba16f, width, 1);
    ASSERT_TRUE(input);
    auto* px = reinterpret_cast<uint16_t*>((*input)->data);
    for (uint32_t i = 0; i < width; ++i) {
        for (int c = 0; c < 3; ++c) px[4 * i + c] = platform::half_from_float(samples[i][c]);
        px[4 * i + 3] = platform::half_from_float(1.0f);
    }
    const float white = 200.0f;
    auto mapper = ToneMapper::create(**device, width, 1, white);
    ASSERT_TRUE(mapper);
    auto out = mapper->run(**input);
    ASSERT_TRUE(out) << out.error().chain();
    const uint8_t* bgra = (*out)->data;
    for (uint32_t i = 0; i < width; ++i) {
        const Rgb in{platform::float_from_half(px[4 * i]), platform::float_from_half(px[4 * i + 1]),
                     platform::float_from_half(px[4 * i + 2])};
        const Rgb e = tone_map_pixel(in, tone_map_scale(white), TONE_MAP_KNEE);
        EXPECT_NEAR(bgra[4 * i + 2], e.r * 255.0f, 1.0f) << i;
        EXPECT_NEAR(bgra[4 * i + 1], e.g * 255.0f, 1.0f) << i;
        EXPECT_NEAR(bgra[4 * i + 0], e.b * 255.0f, 1.0f) << i;
        EXPECT_EQ(bgra[4 * i + 3], 255);
    }
}

TEST(HalfFloat, RoundTripsAndRounds) {
    const std::pair<float, uint16_t> cases[] = {
        {0.0f, 0x0000}, {1.0f, 0x3c00},          {-2.0f, 0xc000},    {65504.0f, 0x7bff},
        {1e6f, 0x7c00}, {5.9604645e-8f, 0x0001}, {0.333333f, 0x3555}};
    for (const auto& [f, h] : cases) {
        EXPECT_EQ(platform::half_from_float(f), h) << f;
        if (h != 0x7c00) {
            EXPECT_NEAR(platform::float_from_half(h), f, std::abs(f) * 1e-3f);
        }
    }
}

}  // namespace
}  // namespace brenvik::video
