#pragma once
// Real encoded streams for the muxer and clip tests, and a reader for the files they write.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ff/aenc.hpp"
#include "ff/av_ptr.hpp"
#include "ff/mux.hpp"
#include "support/file_text.hpp"
#include "support/open_files.hpp"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

namespace brenvik::testing_support {

struct EncodedStream {
    ff::StreamParams params;
    std::vector<ff::PacketPtr> packets;
};

// libx264 where the FFmpeg build has it; the Windows build's (LGPL) has mpeg4 instead.
inline const char* software_video_encoder() {
    return avcodec_find_encoder_by_name("libx264") ? "libx264" : "mpeg4";
}

// Meant for designated initializers, so a test names just what it changes. Width and height should
// be even, because the chroma planes are filled at half size.
struct VideoSpec {
    const char* encoder = software_video_encoder();
    int fps = 60;
    int frames = 120;
    int64_t first_pts = 0;
    int width = 64;
    int height = 48;
};

// Encodes a moving gradient (NV12 where the encoder takes it) the way the recording's encoder is
// set up: no B-frames, a keyframe every two seconds of frames and no scene-cut keyframes in
// between.
inline EncodedStream encode_video(const VideoSpec& settings) {
    EncodedStream out;
    const AVCodec* codec = avcodec_find_encoder_by_name(settings.encoder);
    // Non-fatal, as the fatal assertions work only in functions returning void; the next line
    // leaves instead.
    if (!codec) ADD_FAILURE() << settings.encoder << " is not in this FFmpeg build";
    if (!codec) return out;
    ff::CodecContextPtr ctx(avcodec_alloc_context3(codec));
    ctx->width = settings.width;
    ctx->height = settings.height;
    // This build's libx265 and SVT-AV1, and mpeg4, take planar 4:2:0 only.
    const bool planar = std::strcmp(settings.encoder, "libx264") != 0;
    const AVPixelFormat pix_fmt = planar ? AV_PIX_FMT_YUV420P : AV_PIX_FMT_NV12;
    ctx->pix_fmt = pix_fmt;
    // One tick is one frame, so pts simply counts frames.
    ctx->time_base = AVRational{1, settings.fps};
    ctx->framerate = AVRational{settings.fps, 1};
    // At 60 fps both limits are 120, which puts keyframes at 0, 120, 240 and so on. The lower
    // limit keeps the encoder from placing one earlier.
    ctx->gop_size = 2 * settings.fps;
    ctx->keyint_min = 2 * settings.fps;
    // Without B-frames packets come out in display order, so pts and dts advance together.
    ctx->max_b_frames = 0;
    // Puts the codec headers into extradata, where an MP4 file needs them, instead of into the
    // keyframes.
    ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    ctx->thread_count = 1;
    AVDictionary* opts = nullptr;
    if (std::strcmp(settings.encoder, "libx264") == 0) {
        av_dict_set(&opts, "preset", "ultrafast", 0);
        av_dict_set(&opts, "x264-params", "scenecut=0:rc-lookahead=0", 0);
    } else if (std::strcmp(settings.encoder, "libx265") == 0) {
        av_dict_set(&opts, "preset", "ultrafast", 0);
        av_dict_set(&opts, "x265-params", "log-level=error:scenecut=0:bframes=0:rc-lookahead=0", 0);
    } else if (std::strcmp(settings.encoder, "libsvtav1") == 0) {
        av_dict_set(&opts, "preset", "12", 0);
    } else if (std::strcmp(settings.encoder, "mpeg4") == 0) {
        // A threshold this high is not reached by a picture change, so mpeg4 adds no keyframes of
        // its own.
        av_dict_set(&opts, "sc_threshold", "1000000000", 0);
    }
    const int rc = avcodec_open2(ctx.get(), codec, &opts);
    // Opening leaves options it did not recognize in the dictionary, so it is freed on success and
    // failure alike.
    av_dict_free(&opts);
    if (rc < 0) ADD_FAILURE() << "opening " << settings.encoder << " failed: " << rc;
    if (rc < 0) return out;

    ff::FramePtr frame(av_frame_alloc());
    frame->format = pix_fmt;
    frame->width = settings.width;
    frame->height = settings.height;
    // Needs format, width and height set first, as it sizes the planes from them.
    av_frame_get_buffer(frame.get(), 0);

    // Takes packets until the encoder wants another frame or has reached its end; both come back
    // as negative codes and stop the loop.
    auto drain = [&] {
        for (;;) {
            ff::PacketPtr pkt(av_packet_alloc());
            if (avcodec_receive_packet(ctx.get(), pkt.get()) < 0) return;
            // Clip length is computed as last pts plus duration, so a missing duration would make
            // it one frame short: 299 + 0 instead of 300.
            if (pkt->duration == 0) pkt->duration = 1;
            out.packets.push_back(std::move(pkt));
        }
    };
    for (int i = 0; i < settings.frames; ++i) {
        // The encoder may still hold a reference to the last picture. This copies the buffer if
        // so, since writing into it would alter a frame already sent.
        av_frame_make_writable(frame.get());
        // Rows are addressed through linesize, which may be larger than the width because of
        // padding.
        for (int y = 0; y < settings.height; ++y)
            for (int x = 0; x < settings.width; ++x)
                frame->data[0][y * frame->linesize[0] + x] =
                    static_cast<uint8_t>(x * 3 + y + i * 2);
        // A 64x48 picture has two chroma planes of 32x24 bytes in planar format, but in NV12 one
        // plane of 64x24 with both components interleaved.
        for (int p = 1; p <= (planar ? 2 : 1); ++p)
            for (int y = 0; y < settings.height / 2; ++y)
                for (int x = 0; x < (planar ? settings.width / 2 : settings.width); ++x)
                    frame->data[p][y * frame->linesize[p] + x] =
                        static_cast<uint8_t>(128 + (x ^ i));
        frame->pts = settings.first_pts + i;
        avcodec_send_frame(ctx.get(), frame.get());
        drain();
    }
    // A null frame tells the encoder that the input has ended, so the drain after it collects
    // whatever was held back.
    avcodec_send_frame(ctx.get(), nullptr);
    drain();
    out.params = ff::stream_params_from_encoder(ctx.get()).value();
    return out;
}

// AAC of a sine tone, `blocks` blocks of the encoder's frame size starting at sample `first_pts`.
inline EncodedStream encode_tone(int blocks, double hz = 440.0, int64_t first_pts = 0) {
    EncodedStream out;
    auto enc = ff::AacEncoder::open(128000);
    if (!enc) ADD_FAILURE() << enc.error().chain();
    if (!enc) return out;
    const int n = enc->frame_size();
    // Interleaved stereo: two floats for each sample position, with the same value left and right.
    std::vector<float> block(2 * static_cast<size_t>(n));
    for (int b = 0; b < blocks; ++b) {
        for (int k = 0; k < n; ++k) {
            // Counts samples across blocks, so the sine continues without a jump where one block
            // ends and the next begins.
            const double t = static_cast<double>(b * n + k) / 48000.0;
            block[2 * k] = static_cast<float>(0.5 * std::sin(2 * M_PI * hz * t));
            block[2 * k + 1] = block[2 * k];
        }
        // Timestamps count samples: with 1024 per block, block 3 starts at first_pts + 3072.
        auto r = enc->encode(first_pts + int64_t{b} * n, block,
                             [&](ff::PacketPtr p) { out.packets.push_back(std::move(p)); });
        if (!r) ADD_FAILURE() << r.error().chain();
    }
    out.params = ff::stream_params_from_encoder(enc->context()).value();
    return out;
}

// A packet with `size` payload bytes (filled with the low byte of pts) and the given fields.
inline ff::PacketPtr make_packet(int64_t pts, bool key, int size = 16, int64_t duration = 1) {
    ff::PacketPtr p(av_packet_alloc());
    av_new_packet(p.get(), size);
    // The payload identifies its packet: pts 258 fills it with 2. Values repeat after 256 packets.
    std::memset(p->data, static_cast<int>(pts & 0xff), static_cast<size_t>(size));
    p->pts = pts;
    p->dts = pts;
    p->duration = duration;
    if (key) p->flags |= AV_PKT_FLAG_KEY;
    return p;
}

// Parameters of no particular codec with the given time base, for backlogs fed synthetic packets.
inline ff::StreamParams make_params(AVRational time_base) {
    ff::StreamParams p;
    p.codecpar.reset(avcodec_parameters_alloc());
    p.time_base = time_base;
    return p;
}

// Makes a deep copy, extradata included, so one encoded stream can supply parameters to several
// owners. The time base is not part of codecpar and is copied separately.
inline ff::StreamParams copy_params(const ff::StreamParams& from) {
    ff::StreamParams p;
    p.codecpar.reset(avcodec_parameters_alloc());
    avcodec_parameters_copy(p.codecpar.get(), from.codecpar.get());
    p.time_base = from.time_base;
    return p;
}

inline ff::PacketPtr clone_packet(const AVPacket& p) {
    return ff::PacketPtr(av_packet_clone(&p));
}

struct ReadPacket {
    int64_t pts;
    int64_t dts;
    int64_t duration;
    bool key;
    int size;
};

struct ReadStream {
    AVMediaType type;
    AVCodecID codec;
    uint32_t codec_tag;
    AVRational time_base;
    std::vector<ReadPacket> packets;
    // Converts ticks of this stream's own time base: at 1/15360, 46,080 ticks are 3.0 seconds.
    double seconds(int64_t ticks) const { return static_cast<double>(ticks) * av_q2d(time_base); }
};

struct ReadFile {
    // Stays false when the file cannot be opened or probed, and the lists are then empty; check it
    // before indexing streams.
    bool opened = false;
    std::vector<ReadStream> streams;
    std::vector<int> order;  // stream index of each packet in file order
    bool moov_before_mdat = false;
};

// Top-level boxes of an MP4 file, in order.
inline std::vector<std::string> top_level_boxes(const std::string& path) {
    std::vector<std::string> names;
    std::ifstream in(path, std::ios::binary);
    for (;;) {
        unsigned char h[8];
        if (!in.read(reinterpret_cast<char*>(h), 8)) break;
        // The size is stored big-endian and includes the header itself.
        uint64_t size =
            (uint64_t{h[0]} << 24) | (uint64_t{h[1]} << 16) | (uint64_t{h[2]} << 8) | h[3];
        names.emplace_back(reinterpret_cast<char*>(h + 4), 4);
        uint64_t header = 8;
        // A size of 1 means that the real one follows as 64 bits, which makes the header 16 bytes
        // long.
        if (size == 1) {
            unsigned char l[8];
            if (!in.read(reinterpret_cast<char*>(l), 8)) break;
            size = 0;
            for (unsigned char c : l) size = (size << 8) | c;
            header = 16;
        }
        // A size of 0 means the box runs to the end of the file, so nothing can follow it. Its
        // name is already recorded.
        if (size == 0) break;
        // Skips just the payload: a box of 32 bytes with an 8-byte header moves on by 24.
        in.seekg(static_cast<std::streamoff>(size - header), std::ios::cur);
    }
    return names;
}

// Not read_file: support/file_text.hpp has one with the same argument, and the linker keeps only
// one of two inline functions that differ only in what they return.
inline ReadFile read_media_file(const std::string& path) {
    ReadFile out;
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return out;
    if (avformat_find_stream_info(fmt, nullptr) < 0) {
        avformat_close_input(&fmt);
        return out;
    }
    out.opened = true;
    for (unsigned i = 0; i < fmt->nb_streams; ++i) {
        const AVStream* st = fmt->streams[i];
        out.streams.push_back({st->codecpar->codec_type,
                               st->codecpar->codec_id,
                               st->codecpar->codec_tag,
                               st->time_base,
                               {}});
    }
    AVPacket* pkt = av_packet_alloc();
    while (av_read_frame(fmt, pkt) >= 0) {
        out.streams[pkt->stream_index].packets.push_back(
            {pkt->pts, pkt->dts, pkt->duration, (pkt->flags & AV_PKT_FLAG_KEY) != 0, pkt->size});
        out.order.push_back(pkt->stream_index);
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    avformat_close_input(&fmt);
    const auto boxes = top_level_boxes(path);
    size_t moov = boxes.size(), mdat = boxes.size();
    for (size_t i = 0; i < boxes.size(); ++i) {
        if (boxes[i] == "moov" && moov == boxes.size()) moov = i;
        if (boxes[i] == "mdat" && mdat == boxes.size()) mdat = i;
    }
    out.moov_before_mdat = moov < mdat && mdat < boxes.size();
    return out;
}

// A copy of `p` (sharing its payload) with new timestamps.
inline ff::PacketPtr retimed(const AVPacket& p, int64_t pts) {
    ff::PacketPtr c(av_packet_clone(&p));
    // Only the timestamps change; duration and flags stay those of the source packet.
    c->pts = pts;
    c->dts = pts;
    return c;
}

// Hands `write` each packet of `streams` (stream index, packet) in time order, the lower stream
// first at equal times: the order a clip's file takes them in.
template <class Write>
void for_each_in_time_order(const std::vector<const ff::StreamParams*>& params,
                            const std::vector<std::vector<const AVPacket*>>& streams, Write write) {
    std::vector<size_t> next(streams.size(), 0);
    for (;;) {
        size_t pick = streams.size();
        for (size_t i = 0; i < streams.size(); ++i) {
            if (next[i] == streams[i].size()) continue;
            if (pick == streams.size() ||
                av_compare_ts(streams[i][next[i]]->pts, params[i]->time_base,
                              streams[pick][next[pick]]->pts, params[pick]->time_base) < 0)
                pick = i;
        }
        if (pick == streams.size()) return;
        write(pick, *streams[pick][next[pick]]);
        ++next[pick];
    }
}

// The file FFmpeg's own writer makes on disk of `streams` in time order, read back whole.
inline std::string file_written_by_ffmpeg(
    const std::string& path, const std::vector<const ff::StreamParams*>& params,
    const std::vector<std::vector<const AVPacket*>>& streams) {
    auto m = ff::Muxer::open(path, params);
    if (!m) ADD_FAILURE() << m.error().chain();
    if (!m) return {};
    for_each_in_time_order(params, streams, [&](size_t i, const AVPacket& p) {
        if (auto r = m->write(i, p, 0); !r) ADD_FAILURE() << r.error().chain();
    });
    if (auto r = std::move(*m).finish(); !r) ADD_FAILURE() << r.error().chain();
    return read_file(path);
}

}  // namespace brenvik::testing_support
