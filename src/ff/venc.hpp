#pragma once
// The video encoder: an FFmpeg encoder chosen by name, fed with frames from its own frames
// context (ff/hw.hpp), handing every packet to a sink. Used by one thread at a time: opened on the
// caller's thread, then moved whole to the thread that encodes and finally destroys it.
//
// An encoder whose frames are in memory (a software encoder) codes on a thread of its own behind a
// short queue, so that a slow frame does not hold up its caller: `encode` queues the frame and that
// thread hands the packets to the frame's sink. Such a sink must stay usable until the end of
// stream was sent, `discard_queued` returned or the encoder is destroyed.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "base/error.hpp"
#include "ff/av_ptr.hpp"
#include "ff/hw.hpp"
#include "platform/graphics.hpp"

namespace brenvik::ff {

inline constexpr std::string_view VENC_LOG_TARGET = "brenvik::ff::venc";

// Called once per packet; ownership of the packet passes with the call.
struct PacketSink {
    void* context = nullptr;
    void (*call)(void* context, PacketPtr packet) = nullptr;

    void operator()(PacketPtr packet) const { call(context, std::move(packet)); }

    // A sink over any callable the caller keeps alive for the sink's use.
    template <class F>
    static PacketSink of(F& f) {
        return {&f, [](void* c, PacketPtr p) { (*static_cast<F*>(c))(std::move(p)); }};
    }
};

struct VideoEncoderSettings {
    int64_t bit_rate = 0;  // bits per second
    uint32_t width = 0;    // even, at least 2
    uint32_t height = 0;
    uint32_t fps = 0;  // at least 1
};

struct EncoderOption {
    std::string_view key;
    std::string_view value;
    bool operator==(const EncoderOption&) const = default;
};

// The private options an encoder is opened with, chosen by its name.
std::span<const EncoderOption> encoder_options(std::string_view name);

struct ThreadOption {
    std::string key;
    std::string value;
    bool operator==(const ThreadOption&) const = default;
};

// The threading options of a software encoder, applied after its fixed ones: enough threads for
// the pixel rate on `cores` hardware threads, with no more frames in flight than a short delay.
// Empty for any other encoder.
std::vector<ThreadOption> software_thread_options(std::string_view name,
                                                  const VideoEncoderSettings& settings,
                                                  unsigned cores);

class VideoEncoder {
  public:
    static Result<VideoEncoder> open(std::string_view name, const platform::Device& device,
                                     const VideoEncoderSettings& settings);

    VideoEncoder(VideoEncoder&&) noexcept;
    // Not assignable: an encoder is opened into its place and destroyed there.
    VideoEncoder& operator=(VideoEncoder&&) = delete;
    ~VideoEncoder();

    // Sends a frame (nullptr: end of stream) and hands every packet now ready to the sink. On an
    // encoder with a queue, a frame waits for room in it; the end of stream first waits until
    // every queued frame is coded, then drains the encoder into the sink. An error of the
    // encoder's thread is returned by the next call.
    //
    // The encoder sets each frame's picture type: a keyframe for the first frame whose pts
    // reaches the next multiple of the keyframe interval (`gop_size` ticks of pts), the
    // encoder's own choice for the others. Keyframes thus stay an interval apart in time when
    // the caller skips ticks, where the encoder itself counts only the frames it was given.
    Result<void> encode(AVFrame* frame, const PacketSink& sink);

    // True when a frame given now would have to wait for room in the queue.
    bool queue_full() const;
    // Drops the queued frames and waits for the one being coded; its packets and later ones go
    // nowhere until the next frame is given.
    void discard_queued();

    const std::string& name() const { return name_; }
    const AVCodecContext* codec_context() const { return context_.get(); }
    HwFrames& frames() { return frames_; }
    bool failed() const { return failed_; }

  private:
    struct Worker;

    VideoEncoder();
    // Flushes unless failed, then frees the context and both hardware contexts.
    void drop();
    // A keyframe when the frame's pts has reached the next keyframe time, else the encoder's
    // choice.
    void choose_picture_type(AVFrame& frame);
    // Ends the encoder's thread after the queued frames, or at once when `discard`; returns its
    // first error.
    Result<void> stop_worker(bool discard);

    HwDevice device_;
    std::string name_;
    CodecContextPtr context_;
    HwFrames frames_;
    bool failed_ = false;
    // Some encoders (SVT-AV1) never return from a drain when they were given no frame at all, so
    // an end of stream before the first frame is kept here instead of being sent.
    bool sent_frame_ = false;
    bool ended_without_frames_ = false;
    bool ended_ = false;  // the end of stream was asked for
    size_t queue_frames_ = 1;
    int64_t next_keyframe_pts_ = 0;   // a frame with this pts or later is made a keyframe
    std::unique_ptr<Worker> worker_;  // encoders of frames in memory, from the first frame on
};

}  // namespace brenvik::ff
