#pragma once
// The converter: one captured picture into one encoder frame, scaled with its aspect ratio kept
// (centred, black bars) and converted to NV12 in BT.709 limited range; an HDR capture goes through
// the tone mapper first. Used by one thread at a time.

#include <cstdint>
#include <memory>
#include <optional>

extern "C" {
#include <libavutil/frame.h>
}

#include "base/error.hpp"
#include "platform/convert.hpp"
#include "platform/graphics.hpp"
#include "video/tone_mapper.hpp"

namespace brenvik::video {

// Where a source of w x h goes inside a target of W x H.
platform::Rect letterbox_rect(uint32_t src_width, uint32_t src_height, uint32_t dst_width,
                              uint32_t dst_height);

class Converter {
  public:
    // `white_nits` present: the input is an scRGB capture that is tone-mapped first.
    static Result<Converter> create(platform::Device& device, uint32_t in_width, uint32_t in_height,
                                    uint32_t out_width, uint32_t out_height, uint32_t fps,
                                    std::optional<float> white_nits);

    // Renders `input` into `output`, a frame from the encoder's frames.
    Result<void> convert(const platform::Texture& input, AVFrame& output);

  private:
    Converter() = default;
    std::unique_ptr<platform::VideoProcessor> processor_;
    std::unique_ptr<ToneMapper> tone_mapper_;  // HDR sources only
};

}  // namespace brenvik::video
