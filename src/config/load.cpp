/*
 * Turns the configuration file into usable values and collects what went wrong as texts.
 * load_config reads and parses the file, then hands the result to validate_config, which replaces
 * unusable values in place and returns a warning for each repair. check_config shares only the
 * reading and parsing, so a value out of range passes it.
 */
#include "config/load.hpp"

#include <cmath>

#include <fmt/format.h>

#include "base/paths.hpp"
#include "base/strftime.hpp"
#include "base/text.hpp"
#include "config/number_text.hpp"
#include "config/read.hpp"
#include "config/text.hpp"
#include "config/text_file.hpp"
#include "platform/known_folders.hpp"

namespace brenvik {
namespace {

// Moves a value outside the bounds to the bound it crossed: with 1 to 240, 500 becomes 240 and 0
// becomes 1. The warning is built before the assignment, so it shows the value from the file.
void clamp_range(std::vector<std::string>& warnings, std::string_view key, uint32_t& value,
                 uint32_t low, uint32_t high) {
    if (value >= low && value <= high) return;
    const uint32_t used = value < low ? low : high;
    warnings.push_back(
        fmt::format("{} = {} is outside {} to {}, {} is used", key, value, low, high, used));
    value = used;
}

}  // namespace

std::string output_dir(const Config& config) {
    if (!config.output.dir.empty()) return config.output.dir;
    const std::string videos =
        platform::videos_dir().value_or(join_path(platform::user_profile_dir(), "Videos"));
    return join_path(videos, "brenvik");
}

std::vector<std::string> validate_config(Config& c) {
    std::vector<std::string> w;
    clamp_range(w, "backlog.seconds", c.backlog.seconds, 10, 600);
    clamp_range(w, "backlog.short_clip_length", c.backlog.short_clip_length, 5, 600);
    clamp_range(w, "video.fps", c.video.fps, 1, 240);
    clamp_range(w, "video.bitrate_mbit", c.video.bitrate_mbit, 1, 300);
    clamp_range(w, "audio.bitrate_kbit", c.audio.bitrate_kbit, 64, 320);
    clamp_range(w, "notify.volume", c.notify.volume, 0, 100);
    // Either both sides are 0, meaning the monitor's size, or neither is: 1920x0 fails just as
    // 9000x1080 does, and then both go back to 0.
    const bool size_ok = c.video.width <= 8192 && c.video.height <= 8192 &&
                         (c.video.width == 0) == (c.video.height == 0);
    if (!size_ok) {
        w.push_back(fmt::format("video size {}x{} is not valid, the monitor size is used",
                                c.video.width, c.video.height));
        c.video.width = 0;
        c.video.height = 0;
    }
    const float gain = c.audio.mic_gain_db;
    // A NaN compares false with both bounds, so only isfinite stops it.
    if (!std::isfinite(gain) || gain < -40.0f || gain > 40.0f) {
        w.push_back(fmt::format("audio.mic_gain_db = {} is outside -40 to 40, 0 is used",
                                plain_decimal(gain)));
        c.audio.mic_gain_db = 0.0f;
    }
    if (c.video.encoder == Encoder::Qsv) {
        w.push_back("video.encoder = \"qsv\" is not supported, auto is used");
        c.video.encoder = Encoder::Auto;
    }
    if (c.output.filename.empty() || has_invalid_strftime_item(c.output.filename)) {
        w.push_back(fmt::format("output.filename = \"{}\" is not valid, the default is used",
                                escape_controls(c.output.filename)));
        c.output.filename = std::string(DEFAULT_FILENAME_PATTERN);
    }
    return w;
}

LoadedConfig load_config(const std::string& path) {
    auto text = read_text_file(path);
    if (!text) {
        // Only a missing file leads to writing the default text; after another read error the file
        // may still hold settings, so it stays untouched.
        if (!text.error().not_found)
            return {Config::defaults(), {fmt::format("{}: {}", path, text.error().message)}};
        auto written = create_parent_folders(path);
        if (written) written = write_text_file(path, DEFAULT_CONFIG_TEXT, WriteMode::CreateNew);
        if (!written)
            return {Config::defaults(), {fmt::format("{}: {}", path, written.error().message)}};
        return {Config::defaults(), {}};
    }
    auto config = parse_config(*text);
    // One parse error discards all values of the file, even those read before it.
    if (!config) return {Config::defaults(), {config.error().message}};
    LoadedConfig loaded{std::move(*config), {}};
    loaded.warnings = validate_config(loaded.config);
    return loaded;
}

Result<void> check_config(const std::string& path) {
    auto text = read_text_file(path);
    if (!text) {
        // load_config uses the defaults when there is no file, so a missing one is no error here.
        if (text.error().not_found) return {};
        return make_error("{}: {}", path, text.error().message);
    }
    auto config = parse_config(*text);
    if (!config) return make_error(std::move(config).error().message);
    return {};
}

}  // namespace brenvik
