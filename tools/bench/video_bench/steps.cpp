// Reads back the frame counter that video_bench_animate stamps into every picture from each frame
// of a recording and prints how many source frames lie between consecutive recorded frames, the
// unevenness that a viewer sees as judder:
//   frames N
//   steps S0 S1 S2 S3 S4 S5 S6   (steps of 0, 1, 2, 3, 4, 5 and 6 or more)
//   unreadable U                 (frames whose counter and complement disagree; the steps into
//                                 and out of them are not counted)
//
// Usage: video_bench_steps clip.mp4

#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "counter_stamp.hpp"

namespace {

// A row of the counter of a decoded picture from the mean luma of the middle of each block.
uint32_t read_row(const AVFrame& f, int row) {
    using namespace brenvik::bench;
    uint32_t value = 0;
    for (int bit = 0; bit < COUNTER_BITS; ++bit) {
        const int x0 = bit * COUNTER_BLOCK + COUNTER_BLOCK / 4;
        const int y0 = row * COUNTER_BLOCK + COUNTER_BLOCK / 4;
        uint32_t sum = 0;
        for (int y = y0; y < y0 + COUNTER_BLOCK / 2; ++y)
            for (int x = x0; x < x0 + COUNTER_BLOCK / 2; ++x)
                sum += f.data[0][y * f.linesize[0] + x];
        if (sum / (COUNTER_BLOCK / 2 * COUNTER_BLOCK / 2) >= 128) value |= 1u << bit;
    }
    return value;
}

// The counter, or none when its complement disagrees.
std::optional<uint32_t> read_counter(const AVFrame& f) {
    const uint32_t value = read_row(f, 0);
    if ((value ^ read_row(f, 1)) != brenvik::bench::COUNTER_MASK) return std::nullopt;
    return value;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: video_bench_steps clip.mp4\n", stderr);
        return 2;
    }
    av_log_set_level(AV_LOG_ERROR);
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, argv[1], nullptr, nullptr) < 0 ||
        avformat_find_stream_info(format, nullptr) < 0) {
        std::fprintf(stderr, "video_bench_steps: cannot read %s\n", argv[1]);
        return 1;
    }
    const int stream = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (stream < 0) {
        std::fprintf(stderr, "video_bench_steps: %s has no video\n", argv[1]);
        return 1;
    }
    const AVCodec* codec = avcodec_find_decoder(format->streams[stream]->codecpar->codec_id);
    AVCodecContext* decoder = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(decoder, format->streams[stream]->codecpar);
    decoder->thread_count = 0;
    if (avcodec_open2(decoder, codec, nullptr) < 0) {
        std::fputs("video_bench_steps: the decoder did not open\n", stderr);
        return 1;
    }

    std::array<uint64_t, 7> steps{};
    uint64_t frames = 0, unreadable = 0;
    int64_t previous = -1;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    auto drain = [&] {
        while (avcodec_receive_frame(decoder, frame) == 0) {
            const std::optional<uint32_t> counter = read_counter(*frame);
            ++frames;
            if (!counter) {
                ++unreadable;
                previous = -1;
                av_frame_unref(frame);
                continue;
            }
            if (previous >= 0) {
                const uint32_t step =
                    (*counter - static_cast<uint32_t>(previous)) & brenvik::bench::COUNTER_MASK;
                ++steps[std::min<uint32_t>(step, 6)];
            }
            previous = *counter;
            av_frame_unref(frame);
        }
    };
    while (av_read_frame(format, packet) >= 0) {
        if (packet->stream_index == stream && avcodec_send_packet(decoder, packet) == 0) drain();
        av_packet_unref(packet);
    }
    avcodec_send_packet(decoder, nullptr);
    drain();
    std::printf("frames %llu\nsteps", static_cast<unsigned long long>(frames));
    for (uint64_t s : steps) std::printf(" %llu", static_cast<unsigned long long>(s));
    std::printf("\nunreadable %llu\n", static_cast<unsigned long long>(unreadable));
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&decoder);
    avformat_close_input(&format);
    return 0;
}
