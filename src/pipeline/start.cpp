// Pipeline::start: the configuration becomes a running recording, or an error with nothing of the
// attempt left behind. Every object made here is owned by a local until it is handed on, so an
// early return releases what was built so far in reverse order.

#include <fmt/ranges.h>

#include <system_error>

#include "audio/graph.hpp"
#include "clock/clock.hpp"
#include "ff/mux.hpp"
#include "ff/venc.hpp"
#include "log/log.hpp"
#include "pipeline/encoder_choice.hpp"
#include "pipeline/pipeline.hpp"
#include "platform/encoder_policy.hpp"
#include "video/capture.hpp"
#include "video/converter.hpp"
#include "video/devices.hpp"
#include "video/video_thread.hpp"

namespace brenvik {

namespace {

// The program's own log target on every platform, not only on Windows.
constexpr const char* TARGET = "brenvik::pipeline::windows";
constexpr const char* VENC_TARGET = "brenvik::ff::venc";

struct TrialAdapter {
    std::string name;
    std::shared_ptr<platform::Adapter> adapter;
    uint32_t vendor_id = 0;
    bool software = false;
};

// The monitor's own adapter first, then every other adapter once.
Result<std::vector<TrialAdapter>> trial_adapters(const video::MonitorInfo& monitor) {
    std::vector<TrialAdapter> list;
    list.push_back({monitor.adapter_name, monitor.adapter, monitor.vendor_id, monitor.software});
    std::vector<video::AdapterInfo> adapters = BRENVIK_TRY(video::list_adapters());
    for (auto& a : adapters) {
        if (a.luid == monitor.adapter_luid) continue;
        list.push_back({std::move(a.name), std::move(a.adapter), a.vendor_id, false});
    }
    return list;
}

// The first candidate that opens; each failed trial is one info line.
Result<ff::VideoEncoder> open_first_video_encoder(const std::vector<std::string>& names,
                                                  const platform::Device& device,
                                                  const ff::VideoEncoderSettings& settings) {
    for (const auto& name : names) {
        auto encoder = ff::VideoEncoder::open(name, device, settings);
        if (encoder) return encoder;
        log::info(VENC_TARGET, "{:#}", encoder.error());
    }
    return make_error("no usable hardware encoder, tried {}", fmt::join(names, ", "));
}

}  // namespace

Result<std::unique_ptr<Pipeline>> Pipeline::start(const Config& config) {
    const Video& video = config.video;

    // Monitors and the choice.
    std::vector<video::MonitorInfo> monitors = BRENVIK_TRY(video::list_monitors());
    for (size_t i = 0; i < monitors.size(); ++i) {
        log::info(TARGET, "monitor {}: {} on {}", i, video::describe_monitor(monitors[i]),
                  monitors[i].adapter_name);
    }
    size_t chosen = video.monitor;
    if (video.monitor >= monitors.size()) {
        log::warn(TARGET, "monitor {} does not exist, the primary monitor is used", video.monitor);
        if (monitors.empty()) return make_error("no monitor is attached");
        chosen = 0;
    }
    const video::MonitorInfo& monitor = monitors[chosen];

    // Output size and settings.
    const OutputSize size = output_size(video.width, video.height, monitor.width, monitor.height);
    const ff::VideoEncoderSettings settings{int64_t{video.bitrate_mbit} * 1'000'000, size.width,
                                            size.height, video.fps};

    // Adapters in trial order, each with its candidates; the first encoder that opens wins.
    std::vector<TrialAdapter> adapters = BRENVIK_TRY(trial_adapters(monitor));
    const std::vector<std::string> codecs = codec_words(video.codec, size, video.fps);
    std::vector<std::string> adapter_errors;
    std::optional<ff::VideoEncoder> encoder;
    std::shared_ptr<platform::Device> device;
    std::string adapter_name;
    for (auto& adapter : adapters) {
        Result<ff::VideoEncoder> opened = [&]() -> Result<ff::VideoEncoder> {
            device = BRENVIK_TRY(video::create_device(*adapter.adapter));
            const auto names = encoder_candidates_for(platform::encoder_families(),
                                                      {adapter.vendor_id, adapter.software},
                                                      video.encoder, video.codec, codecs);
            return open_first_video_encoder(names, *device, settings);
        }();
        if (opened) {
            encoder.emplace(std::move(*opened));
            adapter_name = std::move(adapter.name);
            break;
        }
        device.reset();
        adapter_errors.push_back(fmt::format("{}: {:#}", adapter.name, opened.error()));
    }
    adapters.clear();
    if (!encoder) return make_error("{}", fmt::join(adapter_errors, "; "));
    adapter_errors.clear();

    // Capture and converter on the encoder's device.
    video::CaptureSession capture = BRENVIK_TRY(video::CaptureSession::start(
        *device, monitor.monitor, video.cursor ? video::Cursor::Captured : video::Cursor::Hidden,
        video.fps, monitor.hdr_white ? video::CaptureFormat::Hdr : video::CaptureFormat::Sdr));
    video::Converter converter = BRENVIK_TRY(video::Converter::create(
        *device, static_cast<uint32_t>(capture.width()), static_cast<uint32_t>(capture.height()),
        size.width, size.height, video.fps, monitor.hdr_white));

    // The summary; the start lets go of the device and the monitor list.
    log::info(TARGET, "recording {} at {}x{}, {} fps, {} Mbit/s, {} on {}, backlog {} s",
              video::describe_monitor(monitor), size.width, size.height, video.fps,
              video.bitrate_mbit, encoder->name(), adapter_name, config.backlog.seconds);
    std::string monitor_name = monitor.name;
    const std::optional<float> hdr_white = monitor.hdr_white;
    device.reset();
    monitors.clear();

    // Start time, audio graph, stream parameters and backlogs.
    const int64_t t0 = clock_now();
    audio::AudioGraph graph = BRENVIK_TRY(audio::build_audio(config.audio));
    ff::StreamParams video_params =
        BRENVIK_TRY(ff::stream_params_from_encoder(encoder->codec_context()));
    clip::StreamBacklog video_backlog(std::move(video_params), config.backlog.seconds);
    std::vector<const AVCodecContext*> audio_contexts;
    for (const auto& track : graph.tracks) audio_contexts.push_back(track.encoder.context());
    std::vector<ff::StreamParams> audio_params =
        BRENVIK_TRY(ff::collect_audio_stream_params(audio_contexts));
    auto backlogs = std::make_shared<clip::BacklogSet>(
        std::move(video_backlog), clip::make_audio_backlogs(std::move(audio_params), config));

    // Shared objects and the threads: video, audio capture, audio mix.
    auto pipeline = std::make_unique<Pipeline>(backlogs, std::move(monitor_name), hdr_white);
    video::VideoJob job{std::move(*encoder),
                        std::move(capture),
                        std::move(converter),
                        backlogs,
                        pipeline->stop_flag,
                        pipeline->monitor_changed,
                        pipeline->failure_slot,
                        t0,
                        video.fps};
    try {
        pipeline->add_thread(Thread(
            "video", [job = std::move(job)]() mutable { video::video_thread(std::move(job)); },
            ThreadPriority::Highest));
    } catch (const std::system_error& e) {
        // Audio threads were not started yet; the half-built pipeline only sets its stop flag.
        return make_error(os_error_text(e.code()));
    }
    const int64_t audio_origin = t0 - TICKS_PER_SECOND / video.fps;
    std::vector<Thread> audio_threads = BRENVIK_TRY(audio::start_audio_threads(
        std::move(graph), backlogs, audio_origin, pipeline->stop_flag, pipeline->failure_slot));
    for (auto& t : audio_threads) pipeline->add_thread(std::move(t));
    return pipeline;
}

}  // namespace brenvik
