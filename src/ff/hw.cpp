/*
 * Builds the source of an encoder's frames and hands frames out of it. A device with a context
 * gets an FFmpeg hardware frames context; one without gets a buffer pool in memory. HwFrames
 * carries that choice, so later calls branch on is_hardware() and not on the device. The memory
 * path relies on the pool's buffer size and each frame's plane layout coming from the same format,
 * dimensions and alignment.
 */
#include "ff/hw.hpp"

extern "C" {
#include <libavutil/hwcontext.h>
#include <libavutil/imgutils.h>
}

#include "ff/check.hpp"

namespace brenvik::ff {

namespace {

// Frames in memory keep FFmpeg's alignment so the encoders read them without copying.
constexpr int MEMORY_FRAME_ALIGN = 64;

// Each row is padded to the alignment: NV12 at 1366x768 has rows of 1408 bytes, so 1408 * 768 +
// 1408 * 384 = 1622016. Bad dimensions give a negative FFmpeg code instead of a size.
int memory_frame_size(const HwFrames& frames) {
    return av_image_get_buffer_size(frames.sw_format, static_cast<int>(frames.width),
                                    static_cast<int>(frames.height), MEMORY_FRAME_ALIGN);
}

Result<void> make_memory_pool(HwFrames& frames) {
    const int size = memory_frame_size(frames);
    // Checked before the cast below, which would turn a negative code into a huge size.
    BRENVIK_TRY(ff_check(size, "av_image_get_buffer_size"));
    frames.pool.reset(av_buffer_pool_init(static_cast<size_t>(size), av_buffer_allocz));
    if (!frames.pool) return make_error("av_buffer_pool_init failed");
    return {};
}

AVPixelFormat hw_frame_format(AVHWDeviceType type) {
    switch (type) {
        case AV_HWDEVICE_TYPE_VAAPI:
            return AV_PIX_FMT_VAAPI;
        case AV_HWDEVICE_TYPE_D3D11VA:
            return AV_PIX_FMT_D3D11;
        default:
            return AV_PIX_FMT_NONE;
    }
}

}  // namespace

Result<HwDevice> create_hw_device(const platform::Device& device) {
    HwDevice out;
    out.context.reset(BRENVIK_TRY(platform::create_hw_device_context(device)).release());
    return out;
}

Result<HwFrames> create_hw_frames(const HwDevice& device, uint32_t width, uint32_t height) {
    HwFrames out;
    out.width = width;
    out.height = height;
    if (!device.context) {
        BRENVIK_TRY(make_memory_pool(out));
        return out;
    }
    BufferRef ref(av_hwframe_ctx_alloc(device.context.get()));
    if (!ref) return make_error("av_hwframe_ctx_alloc failed");
    auto* ctx = reinterpret_cast<AVHWFramesContext*>(ref->data);
    const auto* dev = reinterpret_cast<const AVHWDeviceContext*>(device.context->data);
    ctx->format = hw_frame_format(dev->type);
    if (ctx->format == AV_PIX_FMT_NONE) return make_error("unsupported hardware device");
    ctx->sw_format = AV_PIX_FMT_NV12;
    ctx->width = static_cast<int>(width);
    ctx->height = static_cast<int>(height);
    // Zero means no fixed pool size is asked for; the platform hook below can still change this,
    // as fields are only read by the init call after it.
    ctx->initial_pool_size = 0;
    platform::configure_hw_frames(*ctx);
    BRENVIK_TRY(ff_check(av_hwframe_ctx_init(ref.get()), "av_hwframe_ctx_init"));
    out.context = std::move(ref);
    return out;
}

Result<void> set_memory_frame_format(HwFrames& frames, AVPixelFormat format) {
    // Rebuilding is needed only when the format changes, since the buffer size depends on it.
    if (frames.is_hardware() || frames.sw_format == format) return {};
    frames.sw_format = format;
    return make_memory_pool(frames);
}

Result<FramePtr> alloc_hw_frame(HwFrames& frames) {
    FramePtr frame(av_frame_alloc());
    if (!frame) return make_error("av_frame_alloc failed");
    if (frames.is_hardware()) {
        BRENVIK_TRY(ff_check(av_hwframe_get_buffer(frames.context.get(), frame.get(), 0),
                             "av_hwframe_get_buffer"));
        return frame;
    }
    AVBufferRef* buf = av_buffer_pool_get(frames.pool.get());
    if (!buf) return make_error("av_hwframe_get_buffer: out of memory");
    // The frame owns the buffer from here, so a failure below returns it to the pool.
    frame->buf[0] = buf;
    frame->format = frames.sw_format;
    frame->width = static_cast<int>(frames.width);
    frame->height = static_cast<int>(frames.height);
    BRENVIK_TRY(
        ff_check(av_image_fill_arrays(frame->data, frame->linesize, buf->data, frames.sw_format,
                                      frame->width, frame->height, MEMORY_FRAME_ALIGN),
                 "av_hwframe_get_buffer"));
    return frame;
}

}  // namespace brenvik::ff
