// The clip's tail: how far before the save instant the last frame of a saved clip lies. The
// screen shows a clock, the time of the monotonic clock in milliseconds as a row of black and
// white squares, repainted every 2 ms. The tray application records it; the save hotkey is
// pressed at known instants, and the clock read back from each clip's last frame tells when that
// frame was on the screen. The same is done for ffmpeg, stopped by SIGINT at a known instant.
//
// Usage (under the private test services): video_bench_tail <brenvik binary> [codec] [presses]
//                       [ffmpeg output options...]
//   codec: the configuration's video.codec (auto, h264, hevc, av1); ffmpeg gets its software
//   encoder with the given output options (run.sh passes those of video_bench_options), or
//   without them with the preset of the encoder's option rows and the record mode's rates.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "config/text.hpp"
#include "tray_app.hpp"
#include "x_client.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The clock wraps after 2^24 = 16,777,216 ms, about 4.7 hours, far longer than a plausible tail,
// so before() can resolve a reading across the wrap.
constexpr int BITS = 24;
// The painter and last_clock() share this geometry in screen pixels, so a recording has to keep
// the screen's scale and origin. The last square starts at 96 + 23 * 48 = 1200 and ends at 1240.
constexpr int SQUARE = 40, STEP = 48, LEFT = 96, TOP = 480;
constexpr int64_t WRAP = int64_t{1} << BITS;

int64_t now_ms() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t{t.tv_sec} * 1000 + t.tv_nsec / 1'000'000;
}

// Set by main once both recorders are done; the painter thread checks it once per repaint.
std::atomic<bool> stop{false};

void paint_clock() {
    const auto [c, window, gc, w, h] = brenvik::bench::full_screen_window(0x404040);
    while (!stop) {
        const int64_t t = now_ms() % WRAP;
        for (int b = 0; b < BITS; ++b) {
            // Bit 0 is the leftmost square: a time of 5 paints squares 0 and 2 white and the rest
            // black.
            const uint32_t rgb = (t >> b) & 1 ? 0xFFFFFF : 0x000000;
            xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &rgb);
            const xcb_rectangle_t r{static_cast<int16_t>(LEFT + b * STEP), TOP, SQUARE, SQUARE};
            xcb_poly_fill_rectangle(c, window, gc, 1, &r);
        }
        // Until the server has painted it.
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        std::this_thread::sleep_for(2ms);
    }
    xcb_disconnect(c);
}

// The clock shown by the last frame of a video file.
std::optional<int64_t> last_clock(const fs::path& path) {
    // Decodes the whole file and overwrites the result with each frame, so the last one decoded
    // wins. The result stays empty when the file won't open, has no video stream or yields no
    // frame.
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return std::nullopt;
    avformat_find_stream_info(fmt, nullptr);
    const int v = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    std::optional<int64_t> clock;
    if (v >= 0) {
        const AVCodecParameters* par = fmt->streams[v]->codecpar;
        const AVCodec* codec = avcodec_find_decoder(par->codec_id);
        AVCodecContext* dec = avcodec_alloc_context3(codec);
        avcodec_parameters_to_context(dec, par);
        avcodec_open2(dec, codec, nullptr);
        AVPacket* pkt = av_packet_alloc();
        AVFrame* frame = av_frame_alloc();
        auto drain = [&] {
            while (avcodec_receive_frame(dec, frame) >= 0) {
                int64_t t = 0;
                for (int b = 0; b < BITS; ++b) {
                    const int x = LEFT + b * STEP + SQUARE / 2, y = TOP + SQUARE / 2;
                    // Samples the middle of the square, x = 116 and y = 500 for bit 0, away from
                    // edges blurred by compression. The first plane is read as one byte of
                    // brightness per pixel, and 128 splits black from white.
                    if (frame->data[0][y * frame->linesize[0] + x] > 128) t |= int64_t{1} << b;
                }
                clock = t;
                av_frame_unref(frame);
            }
        };
        while (av_read_frame(fmt, pkt) >= 0) {
            if (pkt->stream_index == v) avcodec_send_packet(dec, pkt);
            av_packet_unref(pkt);
            drain();
        }
        // A null packet tells the decoder that the input has ended, so it hands over the frames it
        // still holds; without it the clip's real last frame could be missed.
        avcodec_send_packet(dec, nullptr);
        drain();
        av_frame_free(&frame);
        av_packet_free(&pkt);
        avcodec_free_context(&dec);
    }
    avformat_close_input(&fmt);
    return clock;
}

// Milliseconds from the clock in the picture to the instant `at`; negative when the picture was
// painted after it.
int64_t before(int64_t at, int64_t shown) {
    // The difference is taken modulo WRAP, and the shorter way round gives the sign. With at =
    // 1000 and shown = 1005 it is WRAP - 5, over half the range, so the result is -5; at = WRAP +
    // 4 and shown = WRAP - 6 give 10.
    const int64_t d = ((at - shown) % WRAP + WRAP) % WRAP;
    return d < WRAP / 2 ? d : d - WRAP;
}

// The newest file of the folder once it has stopped growing.
std::optional<fs::path> new_clip(const fs::path& folder, size_t known) {
    for (int i = 0; i < 200; ++i) {
        std::this_thread::sleep_for(100ms);
        std::error_code ec;
        std::vector<fs::path> files;
        for (const auto& e : fs::directory_iterator(folder, ec))
            if (e.path().extension() == ".mp4") files.push_back(e.path());
        // known is the number of clips already there. A folder that can't be opened leaves the
        // list empty and so counts as nothing new yet.
        if (files.size() <= known) continue;
        std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) {
            return fs::last_write_time(a) < fs::last_write_time(b);
        });
        const auto size = fs::file_size(files.back(), ec);
        std::this_thread::sleep_for(500ms);
        // An unchanged size over half a second is taken as the end of writing; a file still
        // growing goes round again.
        if (!ec && fs::file_size(files.back(), ec) == size) return files.back();
    }
    return std::nullopt;
}

// Tails in the order of the presses; print() sorts a copy so that the bracketed list keeps that
// order. With an even count the median is the upper of the middle two, index 2 of 4.
struct Tails {
    std::vector<int64_t> ms;
    void print(const char* who) const {
        if (ms.empty()) {
            fmt::print("{:<8} no clip\n", who);
            return;
        }
        std::vector<int64_t> sorted = ms;
        std::sort(sorted.begin(), sorted.end());
        fmt::print("{:<8} {:>10} {:>10}   ({} ms)\n", who, sorted[sorted.size() / 2], sorted.back(),
                   fmt::join(ms, ", "));
    }
};

Tails brenvik_tails(const char* binary, const std::string& codec, int presses,
                    const fs::path& dir) {
    const fs::path config_dir = dir / "config" / "brenvik";
    const fs::path clips = dir / "clips";
    fs::create_directories(config_dir);
    fs::create_directories(clips);
    std::string text = brenvik::set_config_entry(brenvik::DEFAULT_CONFIG_TEXT, "output", "dir",
                                                 brenvik::toml_string(clips.string()));
    text = brenvik::set_config_entry(text, "video", "codec", brenvik::toml_string(codec));
    text = brenvik::set_config_entry(text, "video", "bitrate_mbit", "30");
    text = brenvik::set_config_entry(text, "notify", "sound", "false");
    std::ofstream(config_dir / "config.toml") << text;
    const pid_t pid = brenvik::bench::start_tray_app(binary, dir / "config");
    Tails tails;
    std::this_thread::sleep_for(8s);
    for (int k = 0; k < presses; ++k) {
        const int64_t at = brenvik::bench::press_save_hotkey();
        const auto clip = new_clip(clips, static_cast<size_t>(k));
        if (!clip) break;
        if (const auto shown = last_clock(*clip)) tails.ms.push_back(before(at, *shown));
        std::this_thread::sleep_for(2s);
    }
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    return tails;
}

Tails ffmpeg_tails(const std::string& codec, int presses, const fs::path& dir,
                   std::vector<std::string> options) {
    if (options.empty()) {
        options = {"-c:v", "libx264", "-preset", "veryfast"};
        if (codec == "hevc") options = {"-c:v", "libx265", "-preset", "ultrafast"};
        if (codec == "av1")
            options = {"-c:v", "libsvtav1", "-preset", "12", "-svtav1-params", "mbr=0"};
        for (const char* a : {"-b:v", "30M", "-maxrate", "30M", "-bufsize", "30M", "-g", "120",
                              "-bf", "0", "-pix_fmt", "nv12"})
            options.push_back(a);
    }
    Tails tails;
    for (int k = 0; k < presses; ++k) {
        const fs::path out = dir / fmt::format("ffmpeg{}.mp4", k);
        std::vector<std::string> args = {"ffmpeg",      "-nostdin",
                                         "-loglevel",   "error",
                                         "-f",          "x11grab",
                                         "-framerate",  "60",
                                         "-draw_mouse", "1",
                                         "-video_size", "1920x1080",
                                         "-i",          std::getenv("DISPLAY")};
        args.insert(args.end(), options.begin(), options.end());
        for (const char* a : {"-fps_mode", "cfr", "-y"}) args.push_back(a);
        args.push_back(out.string());
        const pid_t pid = fork();
        if (pid == 0) {
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execvp("ffmpeg", argv.data());
            _exit(127);
        }
        std::this_thread::sleep_for(6s);
        const int64_t at = now_ms();
        kill(pid, SIGINT);
        waitpid(pid, nullptr, 0);
        if (const auto shown = last_clock(out)) tails.ms.push_back(before(at, *shown));
    }
    return tails;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        fmt::print(
            stderr,
            "usage: video_bench_tail <brenvik binary> [codec] [presses] [ffmpeg options...]\n");
        return 2;
    }
    const std::string codec = argc > 2 ? argv[2] : "auto";
    const int presses = argc > 3 ? std::atoi(argv[3]) : 5;
    const fs::path dir = fs::temp_directory_path() / fmt::format("brenvik-tail-{}", getpid());
    std::thread painter(paint_clock);
    const Tails brenvik = brenvik_tails(argv[1], codec, presses, dir);
    const Tails ffmpeg = ffmpeg_tails(
        codec, presses, dir, std::vector<std::string>(argv + std::min(argc, 4), argv + argc));
    stop = true;
    painter.join();
    fs::remove_all(dir);
    fmt::print("last frame before the save (brenvik: hotkey press) or stop (ffmpeg: SIGINT)\n");
    fmt::print("{:<8} {:>10} {:>10}\n", "", "median ms", "max ms");
    brenvik.print("brenvik");
    ffmpeg.print("ffmpeg");
    return 0;
}
