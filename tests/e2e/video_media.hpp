/*
 * Decodes the first stream of a video file and keeps, for each decoded frame, its timestamp and
 * the Y, U and V values at the pixels the caller names. decode_video feeds packets to the decoder,
 * takes out whatever frames are ready and has sample read every point from them. The BT.709
 * helpers turn a painted colour into the same 8-bit code scale, so a test can compare expected and
 * decoded values directly.
 */
#pragma once
// Reads back the video files of the self-test and record modes: every decoded frame, sampled at
// the points a test asks for.

#include <gtest/gtest.h>

#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace brenvik::testing_support {

struct Yuv {
    double y = 0, u = 0, v = 0;
};

// BT.709 limited range of a gamma-encoded colour, components 0 to 1.
inline Yuv bt709(double r, double g, double b) {
    // White (1, 1, 1) gives y = 1, hence 235 with both chroma values at 128; pure blue gives y =
    // 0.0722 and u = 128 + 224 * 0.9278 / 1.8556 = 240.
    const double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
    return {16 + 219 * y, 128 + 224 * (b - y) / 1.8556, 128 + 224 * (r - y) / 1.5748};
}
inline Yuv bt709_rgb(uint32_t rgb) {
    return bt709(((rgb >> 16) & 0xff) / 255.0, ((rgb >> 8) & 0xff) / 255.0, (rgb & 0xff) / 255.0);
}

struct DecodedVideo {
    int width = 0, height = 0;
    int streams = 0;
    AVRational time_base{0, 1};
    std::vector<int64_t> pts;               // per decoded frame
    std::vector<std::vector<Yuv>> samples;  // per frame, one per point
};

struct Point {
    int x, y;
};

// The point must lie inside the frame. Any format other than NV12 is read as 8-bit planar 4:2:0,
// with U and V in planes of their own.
inline Yuv sample(const AVFrame& f, Point p) {
    const uint8_t y = f.data[0][p.y * f.linesize[0] + p.x];
    if (f.format == AV_PIX_FMT_NV12) {
        // One U, V byte pair serves a 2x2 block: point (5, 3) reads chroma row 1, U at byte 4 and
        // V at byte 5.
        const uint8_t* uv = f.data[1] + (p.y / 2) * f.linesize[1] + (p.x / 2) * 2;
        return {double(y), double(uv[0]), double(uv[1])};
    }
    return {double(y), double(f.data[1][(p.y / 2) * f.linesize[1] + p.x / 2]),
            double(f.data[2][(p.y / 2) * f.linesize[2] + p.x / 2])};
}

inline DecodedVideo decode_video(const std::string& path, const std::vector<Point>& points) {
    DecodedVideo out;
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) {
        // The failure is recorded but does not stop the test, so callers check that there are
        // frames before indexing into the empty result.
        ADD_FAILURE() << "cannot open " << path;
        return out;
    }
    avformat_find_stream_info(fmt, nullptr);
    out.streams = static_cast<int>(fmt->nb_streams);
    const AVStream* st = fmt->streams[0];
    out.time_base = st->time_base;
    const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
    AVCodecContext* dec = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(dec, st->codecpar);
    avcodec_open2(dec, codec, nullptr);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    auto drain = [&] {
        while (avcodec_receive_frame(dec, frame) >= 0) {
            out.width = frame->width;
            out.height = frame->height;
            out.pts.push_back(frame->pts);
            std::vector<Yuv> s;
            for (const Point& p : points) s.push_back(sample(*frame, p));
            out.samples.push_back(std::move(s));
            av_frame_unref(frame);
        }
    };
    while (av_read_frame(fmt, pkt) >= 0) {
        if (pkt->stream_index == 0) avcodec_send_packet(dec, pkt);
        av_packet_unref(pkt);
        drain();
    }
    // A null packet starts the flush: frames the decoder still holds back for reordering come out
    // in the last drain, and without it the end of the video would be missing.
    avcodec_send_packet(dec, nullptr);
    drain();
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&dec);
    avformat_close_input(&fmt);
    return out;
}

}  // namespace brenvik::testing_support
