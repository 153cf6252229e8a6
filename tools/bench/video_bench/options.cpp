// The peer's encoder settings for the video benchmark, taken from the program itself: opens the
// encoder as the record mode does at the given size and prints, one argument a line, the ffmpeg
// output options that set the same: the encoder's option rows and thread options, then what the
// opened context holds (frame rate, rates and buffer, keyframe interval, B-frames, pixel format,
// colours).
//
// Usage: video_bench_options encoder width height

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/log.h>
#include <libavutil/pixdesc.h>
}

#include "ff/venc.hpp"
#include "video/devices.hpp"
#include "video/modes.hpp"

using namespace brenvik;

namespace {

Result<std::vector<std::string>> peer_options(const std::string& name, uint32_t width,
                                              uint32_t height) {
    const auto monitors = BRENVIK_TRY(video::list_monitors());
    if (monitors.empty()) return make_error("no monitor");
    auto device = BRENVIK_TRY(video::create_device(*monitors[0].adapter));
    const ff::VideoEncoderSettings settings{video::RECORD_BIT_RATE, width, height,
                                            video::RECORD_FPS};
    auto encoder = BRENVIK_TRY(ff::VideoEncoder::open(name, *device, settings));
    const AVCodecContext* c = encoder.codec_context();

    std::vector<std::string> args{"-c:v", name};
    auto add = [&](std::string key, std::string value) {
        args.push_back("-" + std::move(key));
        args.push_back(std::move(value));
    };
    for (const ff::EncoderOption& o : ff::encoder_options(name))
        add(std::string(o.key), std::string(o.value));
    // What VideoEncoder::open passes: the same cores give the same threads.
    for (const ff::ThreadOption& o :
         ff::software_thread_options(name, settings, std::thread::hardware_concurrency()))
        add(o.key, o.value);
    add("r", std::to_string(c->framerate.num / std::max(c->framerate.den, 1)));
    add("b:v", std::to_string(c->bit_rate));
    add("maxrate", std::to_string(c->rc_max_rate));
    add("bufsize", std::to_string(c->rc_buffer_size));
    add("g", std::to_string(c->gop_size));
    add("bf", std::to_string(c->max_b_frames));
    add("pix_fmt", av_get_pix_fmt_name(c->sw_pix_fmt));
    add("color_primaries", av_color_primaries_name(c->color_primaries));
    add("color_trc", av_color_transfer_name(c->color_trc));
    add("colorspace", av_color_space_name(c->colorspace));
    add("color_range", av_color_range_name(c->color_range));
    return args;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fputs("usage: video_bench_options encoder width height\n", stderr);
        return 2;
    }
    av_log_set_level(AV_LOG_ERROR);
    auto args = peer_options(argv[1], static_cast<uint32_t>(std::atoi(argv[2])),
                             static_cast<uint32_t>(std::atoi(argv[3])));
    if (!args) {
        std::fprintf(stderr, "video_bench_options: %s\n", args.error().chain().c_str());
        return 1;
    }
    for (const std::string& a : *args) std::printf("%s\n", a.c_str());
    return 0;
}
