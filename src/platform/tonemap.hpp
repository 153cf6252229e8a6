#pragma once
// The tone-mapping pass: draws a half-float capture into an 8-bit picture of the same size with
// the given shader text, whose constants are SCALE and KNEE. A backend without a shader compiler
// computes the same maths from `scale` and `knee`.

#include <cstdint>
#include <memory>
#include <string>

#include "base/error.hpp"
#include "platform/graphics.hpp"

namespace brenvik::platform {

class ToneMapPass {
  public:
    virtual ~ToneMapPass() = default;
    // The result stays valid until the next run.
    virtual Result<const Texture*> run(const Texture& input) = 0;
};

struct ToneMapProgram {
    std::string shader_text;
    float scale = 1.0f;
    float knee = 0.8f;
};

Result<std::unique_ptr<ToneMapPass>> create_tone_map_pass(Device& device, uint32_t width,
                                                          uint32_t height,
                                                          const ToneMapProgram& program);

}  // namespace brenvik::platform
