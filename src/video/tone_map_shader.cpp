// The tone-mapping pass's shader text.

#include "video/tone_mapper.hpp"

#include <array>
#include <charconv>

#include <fmt/format.h>

namespace brenvik::video {

namespace {

// One full-screen triangle; the texel is read at the pixel's own position, so the target has the
// source's size and no sampler is needed.
constexpr char SHADER_BODY[] = R"(
Texture2D<float4> src : register(t0);

// One triangle spans the whole target.
float4 vs(uint id : SV_VertexID) : SV_Position {
    return float4(id == 1 ? 3.0 : -1.0, id == 2 ? -3.0 : 1.0, 0.0, 1.0);
}

float srgb(float c) {
    return c <= 0.0031308 ? 12.92 * c : 1.055 * pow(c, 1.0 / 2.4) - 0.055;
}

float4 ps(float4 pos : SV_Position) : SV_Target {
    // Wide-gamut colours come as negative components: clip them, then put SDR white at 1.0.
    float3 c = max(src.Load(int3(pos.xy, 0)).rgb, 0.0) * SCALE;
    float m = max(c.r, max(c.g, c.b));
    if (m > KNEE) {
        // One factor for all three keeps the hue; the largest meets the line at the knee with
        // slope 1 and approaches 1.0.
        c *= (KNEE + (1.0 - KNEE) * (1.0 - exp((KNEE - m) / (1.0 - KNEE)))) / m;
    }
    return float4(srgb(c.r), srgb(c.g), srgb(c.b), 1.0);
}
)";

}  // namespace

std::string shortest_float_text(float value) {
    std::array<char, 64> buf{};
    const auto r =
        std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::fixed);
    return std::string(buf.data(), r.ptr);
}

const std::string& tone_map_shader_body() {
    static const std::string body(SHADER_BODY);
    return body;
}

std::string tone_map_shader_text(float scale, float knee) {
    return fmt::format("static const float SCALE = {};\nstatic const float KNEE = {};\n{}",
                       shortest_float_text(scale), shortest_float_text(knee),
                       tone_map_shader_body());
}

}  // namespace brenvik::video
