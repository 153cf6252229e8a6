#pragma once
// The tone mapper: draws an scRGB capture of an HDR monitor into an 8-bit sRGB picture of the same
// size, with the monitor's SDR white level at 1.0 and a soft shoulder above the knee. Made once per
// recording by the converter, run on the video thread once per frame.

#include <cstdint>
#include <memory>
#include <string>

#include "base/error.hpp"
#include "platform/graphics.hpp"
#include "platform/tonemap.hpp"

namespace brenvik::video {

// The shortest decimal text that reads back as the same float, never in exponent form.
std::string shortest_float_text(float value);

// The shader text: the two constants, then the shader body.
std::string tone_map_shader_text(float scale, float knee);

// The body alone (without the constants).
const std::string& tone_map_shader_body();

class ToneMapper {
  public:
    static Result<ToneMapper> create(platform::Device& device, uint32_t width, uint32_t height,
                                     float white_nits);
    // The tone-mapped picture, valid until the next run.
    Result<const platform::Texture*> run(const platform::Texture& capture);

  private:
    explicit ToneMapper(std::unique_ptr<platform::ToneMapPass> pass) : pass_(std::move(pass)) {}
    std::unique_ptr<platform::ToneMapPass> pass_;
};

}  // namespace brenvik::video
