// The video processor on Linux: BT.709 conversion of the picture in memory into the encoder's
// frame, or into a frame in memory that is then uploaded to the hardware surface. A picture of
// another size than its destination rectangle is scaled by libyuv first.

#include <libyuv/scale_argb.h>

#include <algorithm>
#include <cstring>
#include <vector>

extern "C" {
#include <libavutil/hwcontext.h>
#include <libavutil/pixdesc.h>
}

#include "ff/check.hpp"
#include "platform/convert.hpp"
#include "platform/linux/texture.hpp"

namespace brenvik::platform {

namespace {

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

// BT.709 from full-range RGB into limited-range YCbCr, in units of 1/65536. Each chroma row sums
// to 0, so every grey gets chroma 128 exactly.
constexpr int32_t Y_R = 11966, Y_G = 40254, Y_B = 4064;
constexpr int32_t U_R = -6596, U_G = -22188, U_B = 28784;
constexpr int32_t V_R = 28784, V_G = -26145, V_B = -2639;

inline uint8_t luma(const uint8_t* bgrx) {
    return static_cast<uint8_t>(
        (Y_R * bgrx[2] + Y_G * bgrx[1] + Y_B * bgrx[0] + (16 << 16) + (1 << 15)) >> 16);
}

// Chroma of the sums of four pixels' channels.
inline uint8_t chroma(int32_t cr, int32_t cg, int32_t cb, int32_t r, int32_t g, int32_t b) {
    return static_cast<uint8_t>((cr * r + cg * g + cb * b + (128 << 18) + (1 << 17)) >> 18);
}

// Two rows of `width` (even) BGRx pixels into two luma rows and one chroma row: the mean of each
// 2x2 block, written to u and v every `step` bytes (2 for NV12, 1 for separate planes).
template <int Step>
[[gnu::always_inline]] inline void convert_row_pair(const uint8_t* s0, const uint8_t* s1,
                                                    uint8_t* y0, uint8_t* y1, uint8_t* u,
                                                    uint8_t* v, int width) {
    for (int x = 0; x < width; ++x) {
        y0[x] = luma(s0 + 4 * x);
        y1[x] = luma(s1 + 4 * x);
    }
    for (int x = 0; x < width / 2; ++x) {
        const uint8_t* a = s0 + 8 * x;
        const uint8_t* b = s1 + 8 * x;
        const int32_t sb = a[0] + a[4] + b[0] + b[4];
        const int32_t sg = a[1] + a[5] + b[1] + b[5];
        const int32_t sr = a[2] + a[6] + b[2] + b[6];
        u[Step * x] = chroma(U_R, U_G, U_B, sr, sg, sb);
        v[Step * x] = chroma(V_R, V_G, V_B, sr, sg, sb);
    }
}

// The row converters, with the vectorizer on, built for AVX2 as well and chosen at run time.
// (Chosen by hand: an ifunc resolver would run before a sanitizer's runtime is up.)
using Nv12Rows = void (*)(const uint8_t*, const uint8_t*, uint8_t*, uint8_t*, uint8_t*, int);
using PlanarRows = void (*)(const uint8_t*, const uint8_t*, uint8_t*, uint8_t*, uint8_t*, uint8_t*,
                            int);

[[gnu::optimize("O3")]] void nv12_rows(const uint8_t* s0, const uint8_t* s1, uint8_t* y0,
                                       uint8_t* y1, uint8_t* uv, int width) {
    convert_row_pair<2>(s0, s1, y0, y1, uv, uv + 1, width);
}
[[gnu::optimize("O3")]] void planar_rows(const uint8_t* s0, const uint8_t* s1, uint8_t* y0,
                                         uint8_t* y1, uint8_t* u, uint8_t* v, int width) {
    convert_row_pair<1>(s0, s1, y0, y1, u, v, width);
}
[[gnu::target("avx2"), gnu::optimize("O3")]] void nv12_rows_avx2(const uint8_t* s0,
                                                                 const uint8_t* s1, uint8_t* y0,
                                                                 uint8_t* y1, uint8_t* uv,
                                                                 int width) {
    convert_row_pair<2>(s0, s1, y0, y1, uv, uv + 1, width);
}
[[gnu::target("avx2"), gnu::optimize("O3")]] void planar_rows_avx2(const uint8_t* s0,
                                                                   const uint8_t* s1, uint8_t* y0,
                                                                   uint8_t* y1, uint8_t* u,
                                                                   uint8_t* v, int width) {
    convert_row_pair<1>(s0, s1, y0, y1, u, v, width);
}

struct RowConverters {
    Nv12Rows nv12;
    PlanarRows planar;
};

const RowConverters& row_converters() {
    static const RowConverters chosen = __builtin_cpu_supports("avx2")
                                            ? RowConverters{nv12_rows_avx2, planar_rows_avx2}
                                            : RowConverters{nv12_rows, planar_rows};
    return chosen;
}

// A picture of `width` x `height` BGRx pixels into the planes at the rectangle's corner (even).
void convert_picture(const uint8_t* src, size_t stride, int width, int height, AVFrame& f,
                     const Rect& at) {
    const bool nv12 = f.format == AV_PIX_FMT_NV12;
    const RowConverters& rows = row_converters();
    const int even_width = width & ~1;
    for (int y = 0; y < height; y += 2) {
        const uint8_t* s0 = src + stride * static_cast<size_t>(y);
        // An odd last row makes its pair with itself.
        const uint8_t* s1 = y + 1 < height ? s0 + stride : s0;
        const int oy = at.top + y;
        uint8_t* y0 = f.data[0] + static_cast<ptrdiff_t>(oy) * f.linesize[0] + at.left;
        uint8_t* y1 = y + 1 < height ? y0 + f.linesize[0] : y0;
        const ptrdiff_t crow = oy / 2;
        uint8_t* u = nullptr;
        uint8_t* v = nullptr;
        if (nv12) {
            u = f.data[1] + crow * f.linesize[1] + at.left;
            v = u + 1;
            rows.nv12(s0, s1, y0, y1, u, even_width);
        } else {
            u = f.data[1] + crow * f.linesize[1] + at.left / 2;
            v = f.data[2] + crow * f.linesize[2] + at.left / 2;
            rows.planar(s0, s1, y0, y1, u, v, even_width);
        }
        if (width & 1) {
            // An odd last column makes its block with itself.
            const int x = even_width;
            const uint8_t* a = s0 + 4 * x;
            const uint8_t* b = s1 + 4 * x;
            y0[x] = luma(a);
            y1[x] = luma(b);
            const int32_t sb = 2 * (a[0] + b[0]), sg = 2 * (a[1] + b[1]), sr = 2 * (a[2] + b[2]);
            const int step = nv12 ? 2 : 1;
            u[step * (x / 2)] = chroma(U_R, U_G, U_B, sr, sg, sb);
            v[step * (x / 2)] = chroma(V_R, V_G, V_B, sr, sg, sb);
        }
    }
}

class CpuProcessor final : public VideoProcessor {
  public:
    CpuProcessor(uint32_t in_w, uint32_t in_h, uint32_t out_w, uint32_t out_h, Rect dest)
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
        const int dw = dest_.right - dest_.left, dh = dest_.bottom - dest_.top;
        const uint8_t* src = input.data;
        size_t stride = input.stride;
        if (dw != static_cast<int>(in_w_) || dh != static_cast<int>(in_h_)) {
            scaled_.resize(size_t{4} * static_cast<size_t>(dw) * static_cast<size_t>(dh));
            if (libyuv::ARGBScale(input.data, static_cast<int>(input.stride),
                                  static_cast<int>(in_w_), static_cast<int>(in_h_), scaled_.data(),
                                  4 * dw, dw, dh, libyuv::kFilterBox) != 0)
                return make_error("scaling {}x{} to {}x{} failed", in_w_, in_h_, dw, dh);
            src = scaled_.data();
            stride = size_t{4} * static_cast<size_t>(dw);
        }
        convert_picture(src, stride, dw, dh, *target, dest_);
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
    std::vector<uint8_t> scaled_;                  // the picture at the rectangle's size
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
    return std::make_unique<CpuProcessor>(in_width, in_height, out_width, out_height, dest);
}

}  // namespace brenvik::platform
