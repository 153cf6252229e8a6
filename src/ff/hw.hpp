#pragma once
// The encoder's device and frames contexts: where the frames the converter renders into come from.
// On a hardware device they are FFmpeg hardware frames; on a CPU device they are NV12 (or, for an
// encoder that takes no NV12, planar 4:2:0) frames in memory from a pool of their own.

#include <cstdint>
#include <memory>

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include "base/error.hpp"
#include "ff/av_ptr.hpp"
#include "platform/graphics.hpp"

namespace brenvik::ff {

struct BufferUnref {
    void operator()(AVBufferRef* ref) const { av_buffer_unref(&ref); }
};
using BufferRef = std::unique_ptr<AVBufferRef, BufferUnref>;

struct BufferPoolUninit {
    void operator()(AVBufferPool* pool) const { av_buffer_pool_uninit(&pool); }
};

struct HwDevice {
    BufferRef context;  // empty for a CPU device
};

struct HwFrames {
    BufferRef context;  // hardware frames context; empty for a CPU device
    // CPU device only: the pool and layout of the frames in memory.
    std::unique_ptr<AVBufferPool, BufferPoolUninit> pool;
    AVPixelFormat sw_format = AV_PIX_FMT_NV12;
    uint32_t width = 0;
    uint32_t height = 0;

    bool is_hardware() const { return context != nullptr; }
};

Result<HwDevice> create_hw_device(const platform::Device& device);
Result<HwFrames> create_hw_frames(const HwDevice& device, uint32_t width, uint32_t height);
// Switches a CPU frame pool to another memory layout before any frame was taken.
Result<void> set_memory_frame_format(HwFrames& frames, AVPixelFormat format);
// A frame of the encoder's size, owned by the caller; back to its pool when freed.
Result<FramePtr> alloc_hw_frame(HwFrames& frames);

}  // namespace brenvik::ff
