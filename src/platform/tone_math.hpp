#pragma once
// The tone mapper's per-pixel maths, shared by its shader text and by passes computed on the CPU.
// Input is linear scRGB (1.0 = 80 nits); output is sRGB-encoded, every component 0 to 1.

#include <algorithm>
#include <cmath>

namespace brenvik::platform {

inline constexpr float TONE_MAP_KNEE = 0.8f;

struct Rgb {
    float r = 0, g = 0, b = 0;
};

// Maps the SDR white level (nits) to 1.0.
inline float tone_map_scale(float white_nits) {
    return 80.0f / white_nits;
}

// Negative components to 0, scaled, highlights above the knee compressed with one factor for all
// three components so the hue stays.
inline Rgb tone_map_linear(Rgb c, float scale, float knee) {
    c = {std::max(c.r, 0.0f) * scale, std::max(c.g, 0.0f) * scale, std::max(c.b, 0.0f) * scale};
    const float m = std::max({c.r, c.g, c.b});
    if (m > knee) {
        const float f = (knee + (1.0f - knee) * (1.0f - std::exp((knee - m) / (1.0f - knee)))) / m;
        c = {c.r * f, c.g * f, c.b * f};
    }
    return c;
}

// IEC 61966-2-1.
inline float srgb_encode(float c) {
    return c <= 0.0031308f ? 12.92f * c : 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f;
}

inline Rgb tone_map_pixel(Rgb c, float scale, float knee) {
    c = tone_map_linear(c, scale, knee);
    return {srgb_encode(c.r), srgb_encode(c.g), srgb_encode(c.b)};
}

}  // namespace brenvik::platform
