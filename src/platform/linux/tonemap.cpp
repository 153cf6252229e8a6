// The tone-mapping pass on the CPU: the shader's maths over half-float RGBA, with tables for the
// half-float decoding and the sRGB encoding so that only the shoulder needs an exponential.

#include <array>
#include <vector>

#include "platform/linux/texture.hpp"
#include "platform/tone_math.hpp"
#include "platform/tonemap.hpp"

namespace brenvik::platform {

namespace {

// Linear 0..1 in this many steps to an 8-bit sRGB code; fine enough that the dark end, where the
// curve is steepest, stays within one code of the exact value.
constexpr int ENCODE_STEPS = 65535;

class CpuToneMapPass final : public ToneMapPass {
  public:
    CpuToneMapPass(uint32_t width, uint32_t height, const ToneMapProgram& program)
        : knee_(program.knee), scaled_(65536), encode_(ENCODE_STEPS + 1) {
        for (uint32_t h = 0; h < 65536; ++h) {
            const float v = float_from_half(static_cast<uint16_t>(h));
            scaled_[h] = (v > 0.0f ? v : 0.0f) * program.scale;  // NaN and negatives to 0
        }
        for (int i = 0; i <= ENCODE_STEPS; ++i) {
            const float e = srgb_encode(static_cast<float>(i) / ENCODE_STEPS);
            encode_[static_cast<size_t>(i)] = static_cast<uint8_t>(e * 255.0f + 0.5f);
        }
        target_.format = TextureFormat::Bgra8;
        target_.width = width;
        target_.height = height;
        target_.stride = size_t{4} * width;
        target_.owned.resize(target_.stride * height);
        target_.data = target_.owned.data();
    }

    Result<const Texture*> run(const Texture& input) override {
        if (input.format != TextureFormat::Rgba16f || input.width != target_.width ||
            input.height != target_.height)
            return make_error("tone mapping takes a half-float picture of {}x{}", target_.width,
                              target_.height);
        const float knee = knee_;
        for (uint32_t y = 0; y < input.height; ++y) {
            const auto* s = reinterpret_cast<const uint16_t*>(input.data + input.stride * y);
            uint8_t* d = target_.data + target_.stride * y;
            for (uint32_t x = 0; x < input.width; ++x, s += 4, d += 4) {
                float r = scaled_[s[0]], g = scaled_[s[1]], b = scaled_[s[2]];
                const float m = std::max({r, g, b});
                if (m > knee) {
                    const float f =
                        (knee + (1.0f - knee) * (1.0f - std::exp((knee - m) / (1.0f - knee)))) / m;
                    r *= f, g *= f, b *= f;
                }
                d[0] = encode(b);
                d[1] = encode(g);
                d[2] = encode(r);
                d[3] = 255;
            }
        }
        return &target_;
    }

  private:
    uint8_t encode(float c) const {
        const float i = std::min(c, 1.0f) * ENCODE_STEPS + 0.5f;
        return encode_[static_cast<size_t>(i)];
    }

    float knee_;
    std::vector<float> scaled_;    // half-float bits to max(v, 0) * SCALE
    std::vector<uint8_t> encode_;  // linear step to sRGB code
    Texture target_;
};

}  // namespace

Result<std::unique_ptr<ToneMapPass>> create_tone_map_pass(Device&, uint32_t width, uint32_t height,
                                                          const ToneMapProgram& program) {
    return std::make_unique<CpuToneMapPass>(width, height, program);
}

}  // namespace brenvik::platform
