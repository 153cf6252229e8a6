/*
 * Drives the AAC encoder through its whole life: opening, feeding interleaved stereo blocks,
 * collecting packets through a callback, and destruction. Each block must hold exactly two floats
 * per sample of the encoder's frame size, and its timestamp counts samples, so block b starts at b
 * times that size. The encoder runs one block behind, and several expected counts follow from
 * this. The last test decodes the packets again to check the sound itself rather than the
 * bookkeeping.
 */
#include "ff/aenc.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "base/thread.hpp"
#include "clip/test_media.hpp"
#include "ff/log.hpp"
#include "support/memory_sink.hpp"

extern "C" {
#include <libavutil/channel_layout.h>
}

namespace brenvik::ff {
namespace {

TEST(AacEncoder, OpensAt48kStereoWithGlobalHeader) {
    auto enc = AacEncoder::open(192000);
    ASSERT_TRUE(enc) << enc.error().chain();
    const AVCodecContext* ctx = enc->context();
    EXPECT_EQ(ctx->codec_id, AV_CODEC_ID_AAC);
    EXPECT_EQ(ctx->sample_rate, 48000);
    EXPECT_EQ(ctx->sample_fmt, AV_SAMPLE_FMT_FLTP);
    EXPECT_EQ(ctx->time_base.num, 1);
    EXPECT_EQ(ctx->time_base.den, 48000);
    EXPECT_EQ(ctx->bit_rate, 192000);
    EXPECT_EQ(ctx->ch_layout.nb_channels, 2);
    // The macro is only an initializer, so a named variable is needed to pass its address; the
    // comparison returns 0 for equal layouts.
    AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    EXPECT_EQ(av_channel_layout_compare(&ctx->ch_layout, &stereo), 0);
    EXPECT_EQ(enc->frame_size(), 1024);
    // The decoder configuration the MP4 file needs.
    EXPECT_GT(ctx->extradata_size, 0);
}

TEST(AacEncoder, HoldsBackThenGivesOneKeyPacketPerBlockInOrder) {
    auto enc = AacEncoder::open(128000);
    ASSERT_TRUE(enc) << enc.error().chain();
    const int n = enc->frame_size();
    std::vector<float> block(2 * static_cast<size_t>(n));
    std::vector<PacketPtr> got;
    std::vector<size_t> per_call;
    for (int b = 0; b < 20; ++b) {
        for (int k = 0; k < n; ++k) {
            // The phase runs on from b * n + k, so the tone has no jump between blocks. The right
            // channel is the left one negated.
            block[2 * k] = 0.4f * std::sin(static_cast<float>(b * n + k) * 0.05f);
            block[2 * k + 1] = -block[2 * k];
        }
        const size_t before = got.size();
        auto r =
            enc->encode(int64_t{b} * n, block, [&](PacketPtr p) { got.push_back(std::move(p)); });
        ASSERT_TRUE(r) << r.error().chain();
        // Counting per call shows when packets arrive: 20 blocks give 0 and then 19 times 1, where
        // a total alone would hide a late burst.
        per_call.push_back(got.size() - before);
    }
    // The encoder delay: the first block gives nothing, every later one exactly one packet.
    EXPECT_EQ(per_call.front(), 0u);
    for (size_t i = 1; i < per_call.size(); ++i) EXPECT_EQ(per_call[i], 1u) << "block " << i;
    ASSERT_FALSE(got.empty());
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_TRUE(got[i]->flags & AV_PKT_FLAG_KEY);
        EXPECT_GT(got[i]->size, 0);
        EXPECT_EQ(got[i]->duration, n);
        // Only the spacing is checked, 1024 ticks of 1/48000 s from packet to packet; the value of
        // the first pts is left open.
        if (i > 0) {
            EXPECT_EQ(got[i]->pts - got[i - 1]->pts, n);
        }
    }
}

// The end of a recording destroys its encoders after their last block: what FFmpeg still holds
// back is drained and dropped, so FFmpeg does not warn about a queue left on closing, and no
// packet reaches a sink after the last encode returned.
TEST(AacEncoder, DestructionDropsTheHeldBackPacketsWithoutAWarning) {
    auto* sink = testing_support::install_memory_sink();
    install_ffmpeg_logging();
    // The counts cover an encoder that was never fed, one whose only block is still held back, and
    // ones that already gave packets: 7 blocks deliver 6.
    for (int blocks : {0, 1, 2, 7}) {
        SCOPED_TRACE(blocks);
        size_t packets = 0;
        {
            auto enc = AacEncoder::open(128000);
            ASSERT_TRUE(enc) << enc.error().chain();
            const int n = enc->frame_size();
            std::vector<float> block(2 * static_cast<size_t>(n), 0.25f);
            for (int b = 0; b < blocks; ++b)
                ASSERT_TRUE(enc->encode(int64_t{b} * n, block, [&](PacketPtr) { ++packets; }));
            // A moved-from encoder has nothing to drain.
            AacEncoder moved = std::move(*enc);
        }
        EXPECT_EQ(packets, blocks > 0 ? static_cast<size_t>(blocks - 1) : 0u);
        // The message is evaluated only when the check fails, that is when there is at least one
        // line, so front() is valid here.
        EXPECT_TRUE(sink->lines().empty()) << sink->lines().front();
    }
}

TEST(AacEncoder, WrongBlockLengthEndsTheThread) {
    // With 1024 samples per block the right length is 2048 floats; these are one short, one over
    // and empty.
    for (size_t count : {size_t{2047}, size_t{2049}, size_t{0}}) {
        bool sink_called = false;
        bool returned = false;
        // The wrong length does not come back as an error but ends the calling thread, so the call
        // gets a thread of its own, whose end panicked() reports. The flags are read only after
        // join(), which makes the thread's writes visible.
        Thread t("aac-test", [&] {
            auto enc = AacEncoder::open(128000);
            ASSERT_TRUE(enc);
            std::vector<float> block(count, 0.0f);
            (void)enc->encode(0, block, [&](PacketPtr) { sink_called = true; });
            returned = true;
        });
        t.join();
        EXPECT_TRUE(t.panicked()) << count;
        EXPECT_FALSE(returned) << count;
        EXPECT_FALSE(sink_called) << count;
    }
}

TEST(AacEncoder, DeinterleaveClampsButKeepsNaN) {
    // NaN compares false with everything, itself included, so the order of the comparisons in a
    // clamp decides whether it survives. The results are therefore checked with isnan. Each
    // channel has one NaN, at a different index, so mixed-up channels would show.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<float> in = {1.5f, -3.0f, 0.25f, -0.75f, nan, 1.0f, -1.0f, nan};
    float left[4], right[4];
    deinterleave_clamped(in, left, right);
    EXPECT_EQ(left[0], 1.0f);
    EXPECT_EQ(right[0], -1.0f);
    EXPECT_EQ(left[1], 0.25f);
    EXPECT_EQ(right[1], -0.75f);
    EXPECT_TRUE(std::isnan(left[2]));
    EXPECT_EQ(right[2], 1.0f);
    EXPECT_EQ(left[3], -1.0f);
    EXPECT_TRUE(std::isnan(right[3]));
}

// Decoding what the encoder made gives back the tone on the right channel: the planes are not
// swapped and the clamp keeps an over-range input at full scale rather than wrapping it.
TEST(AacEncoder, DecodesBackToTheInputChannels) {
    auto enc = AacEncoder::open(192000);
    ASSERT_TRUE(enc);
    const int n = enc->frame_size();
    std::vector<float> block(2 * static_cast<size_t>(n));
    std::vector<PacketPtr> packets;
    for (int b = 0; b < 30; ++b) {
        for (int k = 0; k < n; ++k) {
            // A 1000 Hz tone has 48 samples per period at 48 kHz, and 30 blocks make 0.64 s of it.
            const float s = std::sin(2.0f * static_cast<float>(M_PI) * 1000.0f *
                                     static_cast<float>(b * n + k) / 48000.0f);
            block[2 * k] = 3.0f * s;  // clamped to a square-ish wave of amplitude 1
            block[2 * k + 1] = 0.0f;
        }
        ASSERT_TRUE(enc->encode(int64_t{b} * n, block,
                                [&](PacketPtr p) { packets.push_back(std::move(p)); }));
    }
    const AVCodec* dec = avcodec_find_decoder(AV_CODEC_ID_AAC);
    ASSERT_NE(dec, nullptr);
    CodecContextPtr dctx(avcodec_alloc_context3(dec));
    // The decoder takes its setup from the encoder's stream parameters, including the extradata,
    // because the packets themselves do not carry it. The temporary parameters live until the end
    // of this expression, and FFmpeg copies them.
    ASSERT_GE(avcodec_parameters_to_context(
                  dctx.get(), stream_params_from_encoder(enc->context())->codecpar.get()),
              0);
    ASSERT_GE(avcodec_open2(dctx.get(), dec, nullptr), 0);
    FramePtr frame(av_frame_alloc());
    double left_peak = 0, right_peak = 0;
    for (auto& p : packets) {
        ASSERT_GE(avcodec_send_packet(dctx.get(), p.get()), 0);
        // One packet need not give exactly one frame, so frames are read until the decoder reports
        // that it has no more for now. It is not flushed at the end, as the peaks need only the
        // frames that came out.
        while (avcodec_receive_frame(dctx.get(), frame.get()) >= 0) {
            const auto* l = reinterpret_cast<const float*>(frame->data[0]);
            const auto* r = reinterpret_cast<const float*>(frame->data[1]);
            for (int k = 0; k < frame->nb_samples; ++k) {
                left_peak = std::max(left_peak, std::fabs(double{l[k]}));
                right_peak = std::max(right_peak, std::fabs(double{r[k]}));
            }
        }
    }
    // Lossy coding overshoots a clipped wave a little, hence the room up to 1.3; an unclamped
    // input would peak near 3. The silent right channel would show the tone if the planes were
    // swapped.
    EXPECT_GT(left_peak, 0.8);
    EXPECT_LT(left_peak, 1.3);
    EXPECT_LT(right_peak, 0.05);
}

}  // namespace
}  // namespace brenvik::ff
