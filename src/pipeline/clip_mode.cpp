// --clip: record for a while with the configuration, then save one whole clip.

#include <chrono>
#include <thread>

#include "clip/backlog.hpp"
#include "clip/name.hpp"
#include "clip/save.hpp"
#include "config/load.hpp"
#include "pipeline/clip_mode.hpp"
#include "log/log.hpp"
#include "notify/sound.hpp"
#include "pipeline/pipeline.hpp"
#include "platform/local_clock.hpp"

namespace brenvik {

namespace {
constexpr const char* TARGET = "brenvik";
}

Result<void> run_clip(uint64_t seconds, const std::string& config_path, bool sound) {
    LoadedConfig loaded = load_config(config_path);
    for (const auto& warning : loaded.warnings) log::warn(TARGET, "configuration: {}", warning);
    const Config& config = loaded.config;

    std::unique_ptr<Pipeline> pipeline = BRENVIK_TRY(Pipeline::start(config));
    if (sound) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        // Played while recording runs, so the clip holds it too.
        notify::play_sound(config.notify.volume, false);
    }
    std::this_thread::sleep_for(std::chrono::seconds(seconds));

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
