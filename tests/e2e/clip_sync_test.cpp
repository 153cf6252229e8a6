// Picture and sound of a clip line up: a flash of the screen and a tone, each at a known instant,
// lie in the saved clip as far apart as they happened.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "clock/clock.hpp"
#include "e2e/audio_tone.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "support/x_painter.hpp"

namespace brenvik {
namespace {

using testing_support::TempDir;

// Seconds from the clip's start of the first frame of stream `index` that `hit` accepts, and for
// audio the decoded left channel with the time of its first sample.
struct DecodedStream {
    std::vector<float> left;
    double first_seconds = -1;
    double hit_seconds = -1;
};

DecodedStream decode_stream(const std::string& path, int index, bool audio) {
    DecodedStream out;
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return out;
    avformat_find_stream_info(fmt, nullptr);
    const AVStream* st = fmt->streams[index];
    const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
    AVCodecContext* dec = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(dec, st->codecpar);
    avcodec_open2(dec, codec, nullptr);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    const auto drain = [&] {
        while (avcodec_receive_frame(dec, frame) >= 0) {
            const double t =
                static_cast<double>(frame->best_effort_timestamp) * av_q2d(st->time_base);
            if (out.first_seconds < 0) out.first_seconds = t;
            if (audio) {
                const auto* left = reinterpret_cast<const float*>(frame->extended_data[0]);
                out.left.insert(out.left.end(), left, left + frame->nb_samples);
            } else if (out.hit_seconds < 0) {
                const uint8_t luma =
                    frame->data[0][frame->height / 2 * frame->linesize[0] + frame->width / 2];
                if (luma > 200) out.hit_seconds = t;
            }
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

TEST(ClipSync, FlashAndToneKeepTheirDistance) {
    const std::string sink = audio::e2e::required_env("BRENVIK_TEST_SINK");
    testing_support::XPainter painter;
    painter.park_pointer(0, 0);
    painter.fill_screen(0x000000);

    TempDir home;
    const std::string config = home.file("config.toml");
    std::ofstream(config) << "[output]\ndir = \"" << home.file("clips")
                          << "\"\n[audio]\nmic = false\n";
    testing_support::ProcessResult result;
    std::thread clip([&] {
        result =
            testing_support::run_process({testing_support::program_path(), "--clip", "4", config},
                                         {{"XDG_CONFIG_HOME", home.file("cfg")}}, home.str());
    });
    // Well inside the recording, past its first keyframe.
    const int64_t wait_until = clock_now() + 2 * TICKS_PER_SECOND;
    while (clock_now() < wait_until) std::this_thread::yield();

    painter.fill_screen(0xFFFFFF);
    const int64_t flashed = clock_now();
    const std::optional<int64_t> toned = audio::e2e::play_tone(sink, 1'000.0, 0.5f, 300, 50);
    clip.join();
    ASSERT_EQ(result.exit_status, 0) << result.err;
    ASSERT_TRUE(toned);

    std::vector<std::string> clips;
    for (const auto& e : std::filesystem::directory_iterator(home.file("clips")))
        clips.push_back(e.path());
    ASSERT_EQ(clips.size(), 1u);
    const DecodedStream video = decode_stream(clips[0], 0, false);
    const DecodedStream sound = decode_stream(clips[0], 1, true);
    ASSERT_GE(video.hit_seconds, 0) << "no flash in the clip";
    const auto onset = audio::e2e::tone_onset(sound.left, 1'000.0, 0.5f);
    ASSERT_TRUE(onset) << "no tone in the clip";
    const double tone_seconds = sound.first_seconds + static_cast<double>(*onset) / 48'000.0;

    const double happened = static_cast<double>(*toned - flashed) / TICKS_PER_SECOND;
    const double recorded = tone_seconds - video.hit_seconds;
    RecordProperty("offset_error_ms", std::to_string((recorded - happened) * 1000));
    EXPECT_NEAR(recorded, happened, 0.035)
        << "flash at " << video.hit_seconds << " s, tone at " << tone_seconds << " s";
}

}  // namespace
}  // namespace brenvik
