/*
 * Fits a picture into the encoder's frame size and runs the conversion, passing HDR input through
 * the tone mapper first.
 */
#include "video/converter.hpp"

namespace brenvik::video {

platform::Rect letterbox_rect(uint32_t w, uint32_t h, uint32_t W, uint32_t H) {
    // 64 bits keep the cross products below from overflowing. Neither source dimension may be
    // zero, as each can be a divisor.
    const uint64_t sw = w, sh = h, tw = W, th = H;
    uint64_t width, height;
    // Compares aspect ratios without division. 1920x1200 into 1920x1080 gives 2,073,600 <
    // 2,304,000, so the height is filled, the width becomes 1728 and the left bar is 96.
    if (sw * th < sh * tw) {
        height = th;
        width = sw * th / sh;
    } else {
        width = tw;
        height = sh * tw / sw;
    }
    const uint64_t left = (tw - width) / 2, top = (th - height) / 2;
    return {static_cast<int32_t>(left), static_cast<int32_t>(top),
            static_cast<int32_t>(left + width), static_cast<int32_t>(top + height)};
}

Result<Converter> Converter::create(platform::Device& device, uint32_t in_width, uint32_t in_height,
                                    uint32_t out_width, uint32_t out_height, uint32_t fps,
                                    std::optional<float> white_nits) {
    Converter c;
    if (white_nits)
        c.tone_mapper_ = std::make_unique<ToneMapper>(
            BRENVIK_TRY(ToneMapper::create(device, in_width, in_height, *white_nits)));
    c.processor_ = BRENVIK_TRY(platform::create_video_processor(
        device, in_width, in_height, out_width, out_height, fps,
        letterbox_rect(in_width, in_height, out_width, out_height)));
    return c;
}

Result<void> Converter::convert(const platform::Texture& input, AVFrame& output) {
    const platform::Texture* source = &input;
    // The processor then reads the mapper's output in place of the input.
    if (tone_mapper_) source = BRENVIK_TRY(tone_mapper_->run(input));
    return processor_->blt(*source, output);
}

}  // namespace brenvik::video
