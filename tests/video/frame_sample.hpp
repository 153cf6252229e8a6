#pragma once
// Reading back the luma and chroma of converted frames in memory.

extern "C" {
#include <libavutil/frame.h>
}

namespace brenvik::video {

struct Yuv {
    double y, u, v;
};

// Luma, Cb and Cr at a pixel of an NV12 frame.
inline Yuv sample(const AVFrame& f, int x, int y) {
    const uint8_t* uv = f.data[1] + (y / 2) * f.linesize[1] + (x / 2) * 2;
    return {double(f.data[0][y * f.linesize[0] + x]), double(uv[0]), double(uv[1])};
}

// Luma, Cb and Cr at a pixel of either layout.
inline Yuv sample_any(const AVFrame& f, int x, int y) {
    if (f.format == AV_PIX_FMT_NV12) return sample(f, x, y);
    return {double(f.data[0][y * f.linesize[0] + x]),
            double(f.data[1][(y / 2) * f.linesize[1] + x / 2]),
            double(f.data[2][(y / 2) * f.linesize[2] + x / 2])};
}

}  // namespace brenvik::video
