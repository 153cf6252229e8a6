// --clip: record for a while with the configuration, then save one whole clip.

#include <chrono>
#include <optional>

#include "clip/backlog.hpp"
#include "clip/name.hpp"
#include "clip/save.hpp"
#include "config/load.hpp"
#include "log/log.hpp"
#include "notify/sound.hpp"
#include "pipeline/clip_mode.hpp"
#include "pipeline/pipeline.hpp"
#include "platform/local_clock.hpp"
#include "platform/stop_requests.hpp"

namespace brenvik {

namespace {

constexpr const char* TARGET = "brenvik";

// No limit for a time too long to count in milliseconds: then only a stop request ends it.
std::optional<std::chrono::milliseconds> recording_time(uint64_t seconds) {
    constexpr auto most = static_cast<uint64_t>(std::chrono::milliseconds::max().count() / 1000);
    if (seconds > most) return std::nullopt;
    return std::chrono::milliseconds(static_cast<int64_t>(seconds) * 1000);
}

}  // namespace

Result<void> run_clip(uint64_t seconds, const std::string& config_path, bool sound) {
    LoadedConfig loaded = load_config(config_path);
    for (const auto& warning : loaded.warnings) log::warn(TARGET, "configuration: {}", warning);
    const Config& config = loaded.config;

    clip::remove_abandoned_clip_files(output_dir(config));

    // Before the recording threads start, which then leave the requests to this thread. A
    // request cuts the recording short; what the backlog holds is saved as usual.
    const auto stop = platform::StopRequests::listen();
    std::unique_ptr<Pipeline> pipeline = BRENVIK_TRY(Pipeline::start(config));
    bool stopped = false;
    if (sound) {
        stopped = stop->wait(std::chrono::seconds(1));
        // Played while recording runs, so the clip holds it too.
        if (!stopped) notify::play_sound(config.notify.volume, notify::BonusClip::Skip);
    }
    if (!stopped) stop->wait(recording_time(seconds));

    if (auto failure = pipeline->failure()) log::error(TARGET, "{}", *failure);

    const std::string path =
        clip::clip_path(output_dir(config), config.output.filename, platform::local_now());
    Result<double> saved = clip::save_clip(*pipeline->backlogs, path, clip::ClipLength::Whole,
                                           config.backlog.short_clip_length);
    if (saved && log::enabled(log::Level::Info)) {
        log::info(TARGET, "saved {:.2f} s, backlog {} bytes, {}", *saved,
                  clip::total_backlog_bytes(*pipeline->backlogs), path);
    }
    pipeline.reset();
    if (!saved) return std::unexpected(std::move(saved).error());
    return {};
}

}  // namespace brenvik
