// Capture and conversion alone: the record mode's capture, converter and paced loop at the
// monitor's size and 60 fps, with FFmpeg's raw video encoder as the cheapest encoder there is and
// every packet dropped, so that the peer's grab and conversion into the null muxer can be compared
// with the same encoder. Prints the ticks it skipped.
//
// Usage: video_bench_capture seconds

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "clock/clock.hpp"
#include "ff/venc.hpp"
#include "video/capture.hpp"
#include "video/converter.hpp"
#include "video/devices.hpp"
#include "video/video_loop.hpp"

using namespace brenvik;

namespace {

Result<int64_t> run(int seconds) {
    constexpr uint32_t fps = 60;
    const auto monitors = BRENVIK_TRY(video::list_monitors());
    if (monitors.empty()) return make_error("no monitor");
    const auto& monitor = monitors[0];
    auto device = BRENVIK_TRY(video::create_device(*monitor.adapter));
    auto capture = BRENVIK_TRY(video::CaptureSession::start(
        *device, monitor.monitor, video::Cursor::Captured, fps, video::CaptureFormat::Sdr));
    const auto w = static_cast<uint32_t>(capture.width()),
               h = static_cast<uint32_t>(capture.height());
    auto converter = BRENVIK_TRY(video::Converter::create(*device, w, h, w, h, fps, std::nullopt));
    auto encoder =
        BRENVIK_TRY(ff::VideoEncoder::open("rawvideo", *device, {30'000'000, w, h, fps}));
    StopFlag stop;
    std::thread timer([&] {
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        stop.set();
    });
    int64_t frames = 0, last = -1, skipped = 0;
    auto drop = [&](ff::PacketPtr p) {
        if (last >= 0) skipped += p->pts - last - 1;
        last = p->pts;
        ++frames;
    };
    auto looped = video::run_video_loop(capture, converter, encoder, fps, clock_now(), stop,
                                        ff::PacketSink::of(drop));
    timer.join();
    if (!looped) return std::unexpected(video::to_error(looped.error()));
    std::printf("%lld frames, %lld skipped\n", static_cast<long long>(frames),
                static_cast<long long>(skipped));
    return skipped;
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 30;
    auto result = run(seconds);
    if (!result) {
        std::fprintf(stderr, "video_bench_capture: %s\n", result.error().chain().c_str());
        return 1;
    }
    return 0;
}
