#pragma once
// Decodes what an audio backlog holds, to check levels, tones and timestamps of the mix.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "clip/backlog.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace brenvik::audio::fakes {

struct DecodedAudio {
    int64_t first_pts = 0;  // of the first decoded frame, 1/48000
    std::vector<float> left, right;
};

inline DecodedAudio decode_backlog(const clip::StreamBacklog& backlog) {
    DecodedAudio out;
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_AAC);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(ctx, backlog.params().codecpar.get());
    ctx->pkt_timebase = backlog.params().time_base;
    EXPECT_GE(avcodec_open2(ctx, codec, nullptr), 0);
    AVFrame* frame = av_frame_alloc();
    bool first = true;
    auto drain = [&] {
        while (avcodec_receive_frame(ctx, frame) >= 0) {
            if (first) out.first_pts = frame->pts;
            first = false;
            const auto* l = reinterpret_cast<const float*>(frame->extended_data[0]);
            const auto* r = reinterpret_cast<const float*>(frame->extended_data[1]);
            out.left.insert(out.left.end(), l, l + frame->nb_samples);
            out.right.insert(out.right.end(), r, r + frame->nb_samples);
        }
    };
    for (const auto& p : backlog.snapshot()) {
        AVPacket* copy = av_packet_clone(&p.av());
        avcodec_send_packet(ctx, copy);
        av_packet_free(&copy);
        drain();
    }
    avcodec_send_packet(ctx, nullptr);
    drain();
    av_frame_free(&frame);
    avcodec_free_context(&ctx);
    return out;
}

// The amplitude of a sine of `hz` in the samples (a single-bin DFT), so other tones and noise
// do not count.
inline double tone_amplitude(const std::vector<float>& s, size_t from, size_t count, double hz) {
    double re = 0, im = 0;
    for (size_t i = 0; i < count && from + i < s.size(); ++i) {
        const double w = 2 * std::numbers::pi * hz * static_cast<double>(i) / 48'000.0;
        re += s[from + i] * std::cos(w);
        im += s[from + i] * std::sin(w);
    }
    return 2 * std::sqrt(re * re + im * im) / static_cast<double>(count);
}

}  // namespace brenvik::audio::fakes
