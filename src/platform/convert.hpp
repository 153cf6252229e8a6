#pragma once
// Scaling and RGB to NV12 conversion into an encoder frame, BT.709 limited range. The picture
// goes into the destination rectangle; the rest of the frame is black.
//
// A processor is used by one thread at a time.

#include <cstdint>
#include <memory>

extern "C" {
#include <libavutil/frame.h>
}

#include "base/error.hpp"
#include "platform/graphics.hpp"

namespace brenvik::platform {

struct Rect {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    bool operator==(const Rect&) const = default;
};

class VideoProcessor {
  public:
    virtual ~VideoProcessor() = default;
    // `output` is a frame taken from the encoder's frames (see ff/hw.hpp).
    virtual Result<void> blt(const Texture& input, AVFrame& output) = 0;
};

Result<std::unique_ptr<VideoProcessor>> create_video_processor(Device& device, uint32_t in_width,
                                                               uint32_t in_height,
                                                               uint32_t out_width,
                                                               uint32_t out_height, uint32_t fps,
                                                               Rect dest);

}  // namespace brenvik::platform
