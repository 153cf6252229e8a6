/*
 * Builds the tone-mapping pass once from the monitor's SDR white level and then forwards each
 * capture to it. The scale and knee are fixed at creation, so another white level or size needs a
 * new ToneMapper.
 */
#include "video/tone_mapper.hpp"

#include "platform/tone_math.hpp"

namespace brenvik::video {

using platform::TONE_MAP_KNEE;
using platform::tone_map_scale;

Result<ToneMapper> ToneMapper::create(platform::Device& device, uint32_t width, uint32_t height,
                                      float white_nits) {
    const float scale = tone_map_scale(white_nits);
    platform::ToneMapProgram program{tone_map_shader_text(scale, TONE_MAP_KNEE), scale,
                                     TONE_MAP_KNEE};
    auto pass = BRENVIK_TRY(platform::create_tone_map_pass(device, width, height, program));
    return ToneMapper(std::move(pass));
}

Result<const platform::Texture*> ToneMapper::run(const platform::Texture& capture) {
    return pass_->run(capture);
}

}  // namespace brenvik::video
