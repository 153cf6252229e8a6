// The two diagnostic modes: the self-test encodes 240 synthetic frames, the record mode records
// the primary monitor through the real capture and the paced loop. Both write an MP4 file and
// print what they find to standard output.

#include "video/modes.hpp"

#include <chrono>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/thread.hpp"
#include "clock/clock.hpp"
#include "ff/mux.hpp"
#include "ff/venc.hpp"
#include "platform/files.hpp"
#include "video/capture.hpp"
#include "video/converter.hpp"
#include "video/devices.hpp"
#include "video/video_loop.hpp"

namespace brenvik::video {

// Each step adds the pts missing between two neighbours: pts 5, 6, 9 give 0 + 2 = 2. The list must
// be in ascending pts order for the single gaps to mean anything. Ticks lost before the first
// packet are not counted, and an empty or one-packet list gives 0 because the loop starts at 1.
int64_t count_skipped_frames(std::span<const ff::PacketPtr> packets) {
    int64_t skipped = 0;
    for (size_t i = 1; i < packets.size(); ++i)
        skipped += packets[i]->pts - packets[i - 1]->pts - 1;
    return skipped;
}

// The flag comes by shared pointer because the thread is detached: it may still be asleep when
// `run_record` has returned with an error, and its own reference keeps the flag alive until it is
// set.
void record_timer_thread(std::shared_ptr<StopFlag> stop, uint64_t seconds) {
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    stop->set();
}

namespace {

// Not the C runtime's stdout: a Windows GUI program's has no handle even once it has joined the
// console of the shell that started it.
void print(const std::string& text) {
    platform::standard_output_stream()->write(text);
}

// The file has one stream, so each packet goes to stream 0. `offset` is in pts units: 0 for the
// self-test, whose pts start at 0, and the first packet's pts for a recording. `finish` uses the
// muxer up and is reached only when every write succeeded.
Result<void> write_file(const std::string& path, const ff::StreamParams& params,
                        const std::vector<ff::PacketPtr>& packets, int64_t offset) {
    const ff::StreamParams* streams[] = {&params};
    auto muxer = BRENVIK_TRY(ff::Muxer::open(path, streams));
    for (const auto& p : packets) BRENVIK_TRY(muxer.write(0, *p, offset));
    return std::move(muxer).finish();
}

// Sums the encoded payload alone, so the file on disk is larger by what the container adds. The
// cast comes before the addition because a packet's size is an int.
uint64_t total_size(const std::vector<ff::PacketPtr>& packets) {
    uint64_t bytes = 0;
    for (const auto& p : packets) bytes += static_cast<uint64_t>(p->size);
    return bytes;
}

}  // namespace

// Needs a monitor only for its size and adapter; nothing is captured and nothing is paced, so
// frames go in as fast as the encoder accepts them. The monitors are printed before the first step
// that can fail on the device or the encoder, so that list appears even when one of those does.
Result<void> run_selftest(const std::string& encoder_name, const std::string& output) {
    using namespace video;
    const auto monitors = BRENVIK_TRY(list_monitors());
    for (size_t i = 0; i < monitors.size(); ++i)
        print(fmt::format("monitor {}: {} on {}\n", i, describe_monitor(monitors[i]),
                          monitors[i].adapter_name));
    if (monitors.empty()) return make_error("no monitor");
    const MonitorInfo& monitor = monitors[0];
    auto device = BRENVIK_TRY(video::create_device(*monitor.adapter));

    auto source = BRENVIK_TRY(platform::create_texture(*device, platform::TextureFormat::Bgra8,
                                                       monitor.width, monitor.height));
    // The output is fixed at 1920x1080 whatever the monitor's size, so this also exercises
    // scaling. Without a white level the BGRA source bypasses the tone mapper.
    auto converter = BRENVIK_TRY(
        Converter::create(*device, monitor.width, monitor.height, 1920, 1080, 60, std::nullopt));
    // Before the encoder, whose thread may still hand it packets until the encoder is gone.
    std::vector<ff::PacketPtr> packets;
    auto collect = [&](ff::PacketPtr p) { collect_packet(packets, std::move(p)); };
    const auto sink = ff::PacketSink::of(collect);
    auto encoder =
        BRENVIK_TRY(ff::VideoEncoder::open(encoder_name, *device, {20'000'000, 1920, 1080, 60}));
    const auto params = BRENVIK_TRY(ff::stream_params_from_encoder(encoder.codec_context()));
    // 240 frames at 60 fps make 4 seconds. The colour changes with every frame: at i = 60, t is
    // 0.25 and the picture is cleared to 0.25, 0.75, 0.25, 1.
    for (int i = 0; i < 240; ++i) {
        const float t = static_cast<float>(i) / 240.0f;
        platform::clear_texture(*source, t, 1.0f - t, 0.25f, 1.0f);
        auto frame = BRENVIK_TRY(ff::alloc_hw_frame(encoder.frames()));
        BRENVIK_TRY(converter.convert(*source, *frame));
        frame->pts = i;
        BRENVIK_TRY(encoder.encode(frame.get(), sink));
    }
    // The null frame drains the encoder. Packets it still holds reach `packets` here, before the
    // file is written; without this the end of the clip would be lost.
    BRENVIK_TRY(encoder.encode(nullptr, sink));
    BRENVIK_TRY(write_file(output, params, packets, 0));

    int64_t keyframes = 0;
    for (const auto& p : packets) keyframes += (p->flags & AV_PKT_FLAG_KEY) ? 1 : 0;
    print(fmt::format("{}: {} packets, {} keyframes, {} bytes -> {}\n", encoder.name(),
                      packets.size(), keyframes, total_size(packets), output));
    return {};
}

// The picture always comes from the primary monitor; `adapter_index` only changes the device that
// captures, converts and encodes it. Packets stay in memory until the loop ends, so memory use
// grows with `seconds`, and an error in the loop leaves no file.
Result<void> run_record(const std::string& encoder_name, uint64_t seconds,
                        const std::string& output, std::optional<uint64_t> adapter_index,
                        bool hdr) {
    using namespace video;
    const auto monitors = BRENVIK_TRY(list_monitors());
    if (monitors.empty()) return make_error("no monitor");
    const auto adapters = BRENVIK_TRY(list_adapters());
    for (size_t i = 0; i < adapters.size(); ++i)
        print(fmt::format("adapter {}: {}\n", i, adapters[i].name));
    const MonitorInfo& monitor = monitors[0];
    std::shared_ptr<platform::Device> device;
    if (adapter_index) {
        // The index counts in the list printed above, which leaves software adapters out. With two
        // adapters, 0 and 1 pass and 2 is refused.
        if (*adapter_index >= adapters.size()) return make_error("no such adapter");
        device = BRENVIK_TRY(video::create_device(*adapters[*adapter_index].adapter));
    } else {
        device = BRENVIK_TRY(video::create_device(*monitor.adapter));
    }
    print(fmt::format("monitor {} on {}\n", describe_monitor(monitor), monitor.adapter_name));

    // `hdr` can only add the treatment: an HDR monitor gets it even when the argument is false.
    const bool hdr_treatment = monitor.hdr_white.has_value() || hdr;
    // Forcing the HDR treatment on an SDR monitor maps its white, 80 nits, to 1.0.
    const float white = monitor.hdr_white.value_or(80.0f);
    // The capture comes first because its size, not the one in the monitor list, sets the size of
    // the converter and the encoder. Input and output are then equal and the picture needs no
    // bars.
    auto capture =
        BRENVIK_TRY(CaptureSession::start(*device, monitor.monitor, Cursor::Captured, RECORD_FPS,
                                          hdr_treatment ? CaptureFormat::Hdr : CaptureFormat::Sdr));
    const auto width = static_cast<uint32_t>(capture.width());
    const auto height = static_cast<uint32_t>(capture.height());
    auto converter =
        BRENVIK_TRY(Converter::create(*device, width, height, width, height, RECORD_FPS,
                                      hdr_treatment ? std::optional<float>(white) : std::nullopt));
    auto encoder = BRENVIK_TRY(ff::VideoEncoder::open(
        encoder_name, *device, {RECORD_BIT_RATE, width, height, RECORD_FPS}));
    const auto params = BRENVIK_TRY(ff::stream_params_from_encoder(encoder.codec_context()));

    auto stop = std::make_shared<StopFlag>();
    // Started after the set-up, so the time spent opening the device and the encoder does not
    // shorten the recording.
    spawn_detached("", [stop, seconds] { record_timer_thread(stop, seconds); });

    std::vector<ff::PacketPtr> packets;
    auto collect = [&](ff::PacketPtr p) { collect_packet(packets, std::move(p)); };
    const int64_t start = clock_now();
    auto looped = run_video_loop(capture, converter, encoder, RECORD_FPS, start, *stop,
                                 ff::PacketSink::of(collect));
    if (!looped) return std::unexpected(to_error(looped.error()));

    // The first pts is above 0 when ticks passed before the first picture: if that came at tick
    // 12, the offset is 12. The empty case is needed because `front` on an empty vector is
    // undefined.
    const int64_t offset = packets.empty() ? 0 : packets.front()->pts;
    BRENVIK_TRY(write_file(output, params, packets, offset));
    print(fmt::format("{}: {}x{}, {} frames, {} skipped, {} bytes -> {}\n", encoder.name(), width,
                      height, packets.size(), count_skipped_frames(packets), total_size(packets),
                      output));
    return {};
}

}  // namespace brenvik::video
