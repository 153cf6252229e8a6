#pragma once
// Reads back the audio tracks of a saved clip.

#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace brenvik::testing_support {

// The left channel of one audio stream and the time of its first sample, in seconds.
struct DecodedAudio {
    std::vector<float> left;
    double first_seconds = -1;
};

// Stream 1 is the first audio track (stream 0 is the video).
inline DecodedAudio decode_audio(const std::string& path, int index = 1) {
    DecodedAudio out;
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return out;
    avformat_find_stream_info(fmt, nullptr);
    if (index >= static_cast<int>(fmt->nb_streams)) {
        avformat_close_input(&fmt);
        return out;
    }
    const AVStream* st = fmt->streams[index];
    const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
    AVCodecContext* dec = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(dec, st->codecpar);
    avcodec_open2(dec, codec, nullptr);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    const auto drain = [&] {
        while (avcodec_receive_frame(dec, frame) >= 0) {
            if (out.first_seconds < 0)
                out.first_seconds =
                    static_cast<double>(frame->best_effort_timestamp) * av_q2d(st->time_base);
            const auto* left = reinterpret_cast<const float*>(frame->extended_data[0]);
            out.left.insert(out.left.end(), left, left + frame->nb_samples);
            av_frame_unref(frame);
        }
    };
    while (av_read_frame(fmt, pkt) >= 0) {
        if (pkt->stream_index == index) {
            avcodec_send_packet(dec, pkt);
            drain();
        }
        av_packet_unref(pkt);
    }
    avcodec_send_packet(dec, nullptr);
    drain();
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&dec);
    avformat_close_input(&fmt);
    return out;
}

}  // namespace brenvik::testing_support
