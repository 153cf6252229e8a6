// The video processor on Linux: libswscale into the encoder's frame in memory, or into a frame in
// memory that is then uploaded to the hardware surface.

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavutil/hwcontext.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "ff/check.hpp"
#include "platform/convert.hpp"
#include "platform/linux/texture.hpp"

namespace brenvik::platform {

namespace {

struct SwsFree {
    void operator()(SwsContext* c) const { sws_freeContext(c); }
};
struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};

// 4:2:0 chroma needs the picture's corners on even pixels; the rectangle grows by at most one
// pixel on a side to get there.
Rect align_to_chroma(Rect r, uint32_t out_width, uint32_t out_height) {
    r.left &= ~1;
    r.top &= ~1;
    r.right = std::min<int32_t>((r.right + 1) & ~1, static_cast<int32_t>(out_width));
    r.bottom = std::min<int32_t>((r.bottom + 1) & ~1, static_cast<int32_t>(out_height));
    return r;
}

void fill(uint8_t* plane, int linesize, int x0, int y0, int x1, int y1, uint8_t value) {
    for (int y = y0; y < y1; ++y)
        std::memset(plane + static_cast<ptrdiff_t>(y) * linesize + x0, value,
                    static_cast<size_t>(x1 - x0));
}

// Black outside the rectangle: Y 16, chroma 128 (limited range).
void fill_bars(AVFrame& f, const Rect& r) {
    const int w = f.width, h = f.height;
    auto bars = [&](uint8_t* plane, int linesize, int scale_x, int scale_y, int width_bytes,
                    int bytes_per_x, uint8_t v) {
        const int top = r.top / scale_y, bottom = r.bottom / scale_y, ph = h / scale_y;
        const int left = r.left / scale_x * bytes_per_x, right = r.right / scale_x * bytes_per_x;
        fill(plane, linesize, 0, 0, width_bytes, top, v);
        fill(plane, linesize, 0, bottom, width_bytes, ph, v);
        fill(plane, linesize, 0, top, left, bottom, v);
        fill(plane, linesize, right, top, width_bytes, bottom, v);
    };
    bars(f.data[0], f.linesize[0], 1, 1, w, 1, 16);
    if (f.format == AV_PIX_FMT_NV12) {
        bars(f.data[1], f.linesize[1], 2, 2, w, 2, 128);
    } else {
        bars(f.data[1], f.linesize[1], 2, 2, w / 2, 1, 128);
        bars(f.data[2], f.linesize[2], 2, 2, w / 2, 1, 128);
    }
}

class SwsProcessor final : public VideoProcessor {
  public:
    SwsProcessor(uint32_t in_w, uint32_t in_h, uint32_t out_w, uint32_t out_h, Rect dest)
        : in_w_(in_w),
          in_h_(in_h),
          out_w_(out_w),
          out_h_(out_h),
          dest_(align_to_chroma(dest, out_w, out_h)) {}

    Result<void> blt(const Texture& input, AVFrame& output) override {
        if (input.format != TextureFormat::Bgra8)
            return make_error("the video processor takes 8-bit BGRA pictures only");
        if (input.width != in_w_ || input.height != in_h_)
            return make_error("picture of {}x{} given to a processor for {}x{}", input.width,
                              input.height, in_w_, in_h_);
        AVFrame* target = &output;
        if (output.hw_frames_ctx) {
            if (!staging_) {
                staging_.reset(av_frame_alloc());
                if (!staging_) return make_error("av_frame_alloc failed");
                const auto* fc =
                    reinterpret_cast<const AVHWFramesContext*>(output.hw_frames_ctx->data);
                staging_->format = fc->sw_format;
                staging_->width = output.width;
                staging_->height = output.height;
                BRENVIK_TRY(
                    ff::ff_check(av_frame_get_buffer(staging_.get(), 0), "av_frame_get_buffer"));
            }
            target = staging_.get();
        }
        const auto format = static_cast<AVPixelFormat>(target->format);
        if (format != AV_PIX_FMT_NV12 && format != AV_PIX_FMT_YUV420P)
            return make_error("the video processor cannot write {}",
                              av_get_pix_fmt_name(format) ? av_get_pix_fmt_name(format) : "?");
        if (!sws_ || sws_format_ != format) {
            const int dw = dest_.right - dest_.left, dh = dest_.bottom - dest_.top;
            const int flags = (dw == static_cast<int>(in_w_) && dh == static_cast<int>(in_h_))
                                  ? SWS_POINT
                                  : SWS_BILINEAR;
            sws_.reset(sws_getContext(static_cast<int>(in_w_), static_cast<int>(in_h_),
                                      AV_PIX_FMT_BGR0, dw, dh, format, flags, nullptr, nullptr,
                                      nullptr));
            if (!sws_) return make_error("sws_getContext failed");
            const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
            // RGB in full range, YCbCr out in BT.709 limited range.
            sws_setColorspaceDetails(sws_.get(), bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
            sws_format_ = format;
        }
        uint8_t* dst[4] = {};
        int dst_stride[4] = {};
        dst[0] =
            target->data[0] + static_cast<ptrdiff_t>(dest_.top) * target->linesize[0] + dest_.left;
        dst_stride[0] = target->linesize[0];
        if (format == AV_PIX_FMT_NV12) {
            dst[1] = target->data[1] + static_cast<ptrdiff_t>(dest_.top / 2) * target->linesize[1] +
                     dest_.left;
            dst_stride[1] = target->linesize[1];
        } else {
            for (int p = 1; p < 3; ++p) {
                dst[p] = target->data[p] +
                         static_cast<ptrdiff_t>(dest_.top / 2) * target->linesize[p] +
                         dest_.left / 2;
                dst_stride[p] = target->linesize[p];
            }
        }
        const uint8_t* src[4] = {input.data, nullptr, nullptr, nullptr};
        const int src_stride[4] = {static_cast<int>(input.stride), 0, 0, 0};
        sws_scale(sws_.get(), src, src_stride, 0, static_cast<int>(in_h_), dst, dst_stride);
        if (dest_ != Rect{0, 0, static_cast<int32_t>(out_w_), static_cast<int32_t>(out_h_)})
            fill_bars(*target, dest_);
        if (target != &output)
            BRENVIK_TRY(ff::ff_check(av_hwframe_transfer_data(&output, target, 0),
                                     "av_hwframe_transfer_data"));
        return {};
    }

  private:
    uint32_t in_w_, in_h_, out_w_, out_h_;
    Rect dest_;
    std::unique_ptr<SwsContext, SwsFree> sws_;
    AVPixelFormat sws_format_ = AV_PIX_FMT_NONE;
    std::unique_ptr<AVFrame, FrameFree> staging_;  // hardware output only
};

}  // namespace

Result<std::unique_ptr<VideoProcessor>> create_video_processor(Device&, uint32_t in_width,
                                                               uint32_t in_height,
                                                               uint32_t out_width,
                                                               uint32_t out_height, uint32_t,
                                                               Rect dest) {
    if (in_width == 0 || in_height == 0 || out_width < 2 || out_height < 2)
        return make_error("video processor for {}x{} into {}x{}", in_width, in_height, out_width,
                          out_height);
    return std::make_unique<SwsProcessor>(in_width, in_height, out_width, out_height, dest);
}

}  // namespace brenvik::platform
