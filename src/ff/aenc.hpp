#pragma once
// AAC encoder for one audio track: 48 kHz stereo, fed blocks of interleaved float samples, one
// reusable planar input frame. Used by one thread at a time. The packets FFmpeg still holds back
// when it is destroyed never reach a sink: destruction drains them and drops them.

#include <cstdint>
#include <functional>
#include <span>

#include "base/error.hpp"
#include "ff/av_ptr.hpp"

namespace brenvik::ff {

// Receives each encoded packet; ownership passes with the call.
using AudioPacketSink = std::function<void(PacketPtr)>;

class AacEncoder {
  public:
    static constexpr int SAMPLE_RATE = 48000;

    // bitrate in bit/s.
    static Result<AacEncoder> open(uint32_t bitrate);

    // `pts` counts sample frames (time base 1/48000). `samples` must hold exactly 2 x
    // frame_size() interleaved values (left, right, ...); any other length is a caller bug.
    Result<void> encode(int64_t pts, std::span<const float> samples, const AudioPacketSink& sink);

    int frame_size() const { return ctx_->frame_size; }
    const AVCodecContext* context() const { return ctx_.get(); }

  private:
    // Ends the stream and reads the held-back packets before freeing: closed with packets still
    // queued, FFmpeg's encoder warns about each recording's end.
    struct DrainingFree {
        void operator()(AVCodecContext* c) const;
    };
    using DrainedContextPtr = std::unique_ptr<AVCodecContext, DrainingFree>;

    AacEncoder(CodecContextPtr ctx, FramePtr frame)
        : ctx_(ctx.release()), frame_(std::move(frame)) {}

    // Declared in this order so the frame goes before the context.
    DrainedContextPtr ctx_;
    FramePtr frame_;
};

// Splits interleaved stereo into the two planes, clamping to [-1, 1]; NaN passes through.
void deinterleave_clamped(std::span<const float> interleaved, float* left, float* right);

}  // namespace brenvik::ff
