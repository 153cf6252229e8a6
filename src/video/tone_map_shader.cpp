// The tone-mapping pass's shader text.

#include "video/tone_mapper.hpp"

#include <array>
#include <charconv>

#include <fmt/format.h>

namespace brenvik::video {

namespace {

// One full-screen triangle; the texel is read at the pixel's own position, so the target has the
// source's size and no sampler is needed. Written for the older HLSL compilers too (Wine's among
// them), which take neither ?: nor functions of the shader's own nor exp: e^x is a power of e,
// and the sRGB curve's linear part is picked per component with if.
constexpr char SHADER_BODY[] = R"(
Texture2D<float4> src : register(t0);

// One triangle spans the whole target.
float4 vs(uint id : SV_VertexID) : SV_Position {
    float4 p = float4(-1, 1, 0, 1);
    if (id == 1) p.x = 3;
    if (id == 2) p.y = -3;
    return p;
}

float4 ps(float4 pos : SV_Position) : SV_Target {
    // Wide-gamut colours are negative components: clip them, then put SDR white at 1.
    float3 c = max(src.Load(int3(pos.xy, 0)).rgb, 0) * SCALE;
    float m = max(c.r, max(c.g, c.b));
    // All three get the same factor: the hue stays.
    if (m > KNEE)
        c *= (KNEE + (1 - KNEE) * (1 - pow(2.718281828, (KNEE - m) / (1 - KNEE)))) / m;
    float3 s = 1.055 * pow(c, 1 / 2.4) - 0.055;  // sRGB
    if (c.r <= 0.0031308) s.r = 12.92 * c.r;
    if (c.g <= 0.0031308) s.g = 12.92 * c.g;
    if (c.b <= 0.0031308) s.b = 12.92 * c.b;
    return float4(s, 1);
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
