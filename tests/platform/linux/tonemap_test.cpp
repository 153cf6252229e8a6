// The CPU tone-mapping pass and its half floats, against the maths it implements.
#include <gtest/gtest.h>

#include <cmath>

#include "platform/linux/texture.hpp"
#include "platform/tone_math.hpp"
#include "video/tone_mapper.hpp"

namespace brenvik::platform {
namespace {

using video::ToneMapper;

TEST(ToneMapPass, MatchesTheMathsWithinOneCode) {
    auto adapters = enumerate_adapters();
    ASSERT_TRUE(adapters);
    auto device = create_device(*adapters->back().adapter);
    ASSERT_TRUE(device);
    // Covers black, 1.0, values above 1.0, a negative channel and very small ones.
    const float samples[][3] = {{0.0f, 0.0f, 0.0f},     {1.0f, 1.0f, 1.0f},    {2.5f, 0.5f, 0.1f},
                                {-0.3f, 0.2f, 0.0001f}, {0.001f, 0.01f, 0.1f}, {12.0f, 6.0f, 3.0f}};
    const uint32_t width = std::size(samples);
    auto input = create_texture(**device, TextureFormat::Rgba16f, width, 1);
    ASSERT_TRUE(input);
    // With a height of 1 there is a single row, so pixels are indexed without a row stride.
    auto* px = reinterpret_cast<uint16_t*>((*input)->data);
    for (uint32_t i = 0; i < width; ++i) {
        for (int c = 0; c < 3; ++c) px[4 * i + c] = half_from_float(samples[i][c]);
        px[4 * i + 3] = half_from_float(1.0f);
    }
    const float white = 200.0f;
    auto mapper = ToneMapper::create(**device, width, 1, white);
    ASSERT_TRUE(mapper);
    auto out = mapper->run(**input);
    ASSERT_TRUE(out) << out.error().chain();
    const uint8_t* bgra = (*out)->data;
    for (uint32_t i = 0; i < width; ++i) {
        // The expected colour starts from the halves read back, not from samples, so the rounding
        // in half_from_float does not count against the pass.
        const Rgb in{float_from_half(px[4 * i]), float_from_half(px[4 * i + 1]),
                     float_from_half(px[4 * i + 2])};
        const Rgb e = tone_map_pixel(in, tone_map_scale(white), TONE_MAP_KNEE);
        // Output bytes run blue, green, red, alpha, hence red at offset 2. One code of tolerance
        // allows for different rounding.
        EXPECT_NEAR(bgra[4 * i + 2], e.r * 255.0f, 1.0f) << i;
        EXPECT_NEAR(bgra[4 * i + 1], e.g * 255.0f, 1.0f) << i;
        EXPECT_NEAR(bgra[4 * i + 0], e.b * 255.0f, 1.0f) << i;
        EXPECT_EQ(bgra[4 * i + 3], 255);
    }
}

TEST(HalfFloat, RoundTripsAndRounds) {
    // 65504 is the largest finite half, 1e6 overflows to infinity (0x7c00), and 5.9604645e-8 is
    // 2^-24, the smallest subnormal.
    const std::pair<float, uint16_t> cases[] = {
        {0.0f, 0x0000}, {1.0f, 0x3c00},          {-2.0f, 0xc000},    {65504.0f, 0x7bff},
        {1e6f, 0x7c00}, {5.9604645e-8f, 0x0001}, {0.333333f, 0x3555}};
    for (const auto& [f, h] : cases) {
        EXPECT_EQ(half_from_float(f), h) << f;
        // Infinity is far from 1e6, so it is left out of the trip back. For 0.333333 the half is
        // about 0.333252, inside the tolerance of 0.000333.
        if (h != 0x7c00) {
            EXPECT_NEAR(float_from_half(h), f, std::abs(f) * 1e-3f);
        }
    }
}

}  // namespace
}  // namespace brenvik::platform
