/*
 * Encodes stereo float blocks into AAC packets. Opening configures the codec context and allocates
 * one planar frame to match it; encoding splits a block into that frame, sends it and hands the
 * packets that are ready to the sink. The context's deleter flushes the encoder before freeing it.
 */
#include "ff/aenc.hpp"

#include "base/panic.hpp"
#include "ff/check.hpp"

extern "C" {
#include <libavutil/channel_layout.h>
}

namespace brenvik::ff {

// The null frame marks the end of the stream; receiving then yields the queued packets until it
// returns an error, normally AVERROR_EOF.
void AacEncoder::DrainingFree::operator()(AVCodecContext* c) const {
    if (avcodec_send_frame(c, nullptr) >= 0) {
        PacketPtr pkt(av_packet_alloc());
        while (pkt && avcodec_receive_packet(c, pkt.get()) >= 0) av_packet_unref(pkt.get());
    }
    avcodec_free_context(&c);
}

Result<AacEncoder> AacEncoder::open(uint32_t bitrate) {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!codec) return make_error("the AAC encoder is not in this FFmpeg build");

    CodecContextPtr ctx(avcodec_alloc_context3(codec));
    FramePtr frame(av_frame_alloc());
    if (!ctx || !frame) {
        frame.reset();
        ctx.reset();
        return make_error("allocation of the AAC encoder failed");
    }
    // From here on the frame goes before the context on every exit path.
    auto fail = [&](Error e) -> Result<AacEncoder> {
        frame.reset();
        ctx.reset();
        return std::unexpected(std::move(e));
    };

    ctx->sample_rate = SAMPLE_RATE;
    ctx->sample_fmt = AV_SAMPLE_FMT_FLTP;
    ctx->time_base = AVRational{1, SAMPLE_RATE};
    ctx->bit_rate = bitrate;
    // Puts the AAC configuration into the context's extradata, where MP4 needs it; it has to be
    // set before avcodec_open2.
    ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    av_channel_layout_default(&ctx->ch_layout, 2);
    if (auto r = ff_check(avcodec_open2(ctx.get(), codec, nullptr), "open aac"); !r)
        return fail(std::move(r).error());

    frame->format = AV_SAMPLE_FMT_FLTP;
    // The encoder sets frame_size while opening, so the frame's buffers cannot be sized earlier.
    frame->nb_samples = ctx->frame_size;
    frame->sample_rate = ctx->sample_rate;
    if (auto r = ff_check(av_channel_layout_copy(&frame->ch_layout, &ctx->ch_layout),
                          "av_channel_layout_copy");
        !r)
        return fail(std::move(r).error());
    if (auto r = ff_check(av_frame_get_buffer(frame.get(), 0), "av_frame_get_buffer"); !r)
        return fail(std::move(r).error());

    return AacEncoder(std::move(ctx), std::move(frame));
}

// {0.5, -2.0, 1.5, 0.25} gives left {0.5, 1.0} and right {-1.0, 0.25}. An odd last value is
// ignored.
void deinterleave_clamped(std::span<const float> interleaved, float* left, float* right) {
    auto clamp = [](float v) { return v < -1.0f ? -1.0f : (v > 1.0f ? 1.0f : v); };
    const size_t frames = interleaved.size() / 2;
    for (size_t k = 0; k < frames; ++k) {
        left[k] = clamp(interleaved[2 * k]);
        right[k] = clamp(interleaved[2 * k + 1]);
    }
}

Result<void> AacEncoder::encode(int64_t pts, std::span<const float> samples,
                                const AudioPacketSink& sink) {
    const size_t expected = 2 * static_cast<size_t>(ctx_->frame_size);
    if (samples.size() != expected)
        panicf("AAC input block of {} samples, expected {}", samples.size(), expected);

    // The encoder may still reference the previous block's buffers. This swaps in fresh ones in
    // that case, so it must come before the data pointers are read.
    BRENVIK_TRY(ff_check(av_frame_make_writable(frame_.get()), "av_frame_make_writable"));
    deinterleave_clamped(samples, reinterpret_cast<float*>(frame_->data[0]),
                         reinterpret_cast<float*>(frame_->data[1]));
    frame_->pts = pts;
    BRENVIK_TRY(ff_check(avcodec_send_frame(ctx_.get(), frame_.get()), "avcodec_send_frame"));

    for (;;) {
        PacketPtr pkt(av_packet_alloc());
        if (!pkt) return make_error("av_packet_alloc failed");
        const int rc = avcodec_receive_packet(ctx_.get(), pkt.get());
        // EAGAIN means the encoder wants more input: a block that yields no packet is still a
        // success.
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return {};
        BRENVIK_TRY(ff_check(rc, "avcodec_receive_packet"));
        sink(std::move(pkt));
    }
}

}  // namespace brenvik::ff
