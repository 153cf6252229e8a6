/*
 * Holds the decisions behind supervision as code that touches neither devices nor files: callers
 * pass in settings, observed states and the time, and act on the answer. Only `FailureSeries` and
 * `ConfigWatch` remember anything between calls. The rest compares its arguments or formats them
 * into text.
 */
#include "app/supervision.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

namespace brenvik::app {

RecordingSettings recording_settings(const Config& config) {
    // Each binding names every field of its section, so that a setting added to the
    // configuration fails to compile here until it is sorted in or out.
    const auto& [general, hotkeys, output, backlog, video, audio, notify] = config;
    const auto& [seconds, short_clip_length] = backlog;
    const auto& [system, mic, mic_device, tracks, gain, noise, bitrate] = audio;
    (void)general, (void)hotkeys, (void)output, (void)short_clip_length, (void)notify;
    return {video, {system, mic, mic_device, tracks, gain, noise, bitrate}, seconds};
}

bool recording_settings_differ(const Config& old_config, const Config& new_config) {
    return recording_settings(old_config) != recording_settings(new_config);
}

std::optional<std::string> monitor_change_reason(const Config& config,
                                                 const std::vector<WatchedMonitor>& monitors,
                                                 std::string_view recorded,
                                                 std::optional<float> recorded_hdr_white) {
    if (monitors.empty()) return std::nullopt;
    // An index past the end falls back to the first monitor: with two monitors, index 2 selects
    // `monitors[0]`.
    const auto& monitor =
        config.video.monitor < monitors.size() ? monitors[config.video.monitor] : monitors[0];
    if (monitor.name != recorded) return "the configured monitor is attached again";
    // Comparing presence first ensures that both values exist when they are dereferenced below.
    if (monitor.hdr_white.has_value() != recorded_hdr_white.has_value() ||
        (monitor.hdr_white && *monitor.hdr_white != *recorded_hdr_white))
        return "the HDR mode of the monitor has changed";
    return std::nullopt;
}

FailureSeries::Report FailureSeries::report(const std::string& text, SteadyClock::time_point now) {
    Report r;
    // For the failures A, A, B, A in one series, the first, third and fourth are logged, and only
    // the first raises a toast.
    if (healthy_ || text != last_failure_) {
        r.log = true;
        last_failure_ = text;
        if (healthy_) {
            r.toast = true;
            healthy_ = false;
        }
    }
    // The retry uses the delay as it stands, and doubling applies to the next failure. After 40 s
    // the doubled 80 s is cut to 60 s.
    next_retry_ = now + retry_delay_;
    retry_delay_ = std::min(retry_delay_ * 2, std::chrono::seconds(60));
    return r;
}

void FailureSeries::end() {
    // `last_failure_` can stay, because `healthy_` alone makes the next report log. `next_retry_`
    // is left to `started()` or the next report.
    healthy_ = true;
    retry_delay_ = std::chrono::seconds(5);
}

bool ConfigWatch::observe(FileState now) {
    if (now == recorded_) return false;
    // With 100 recorded, a first look at 200 only sets it pending, and a second 200 confirms it. A
    // 300 in between would have to be seen twice itself. A missing file counts as a state too, so
    // a deletion also needs two looks. The answer stays true until `reloaded` is called.
    if (auto* pending = std::get_if<FileState>(&pending_); pending && *pending == now) return true;
    pending_ = now;
    return false;
}

uint64_t memory_mib(uint64_t bytes) {
    constexpr uint64_t half = 524'288;
    // Adding half a MiB before the shift rounds to the nearest: 1,572,864 bytes give 2, one byte
    // less gives 1. The limit keeps the sum from wrapping near the maximum.
    const uint64_t rounded = bytes > std::numeric_limits<uint64_t>::max() - half
                                 ? std::numeric_limits<uint64_t>::max()
                                 : bytes + half;
    return rounded >> 20;
}

std::string tooltip_text(bool recording, std::optional<uint64_t> memory_bytes,
                         const Config& config) {
    std::string text = recording ? "brenvik: recording" : "brenvik: not recording";
    if (memory_bytes) text += fmt::format("\nMemory: {} MB", memory_mib(*memory_bytes));
    if (recording) {
        // Unsigned 32-bit on purpose: the product wraps like the figure it stands for.
        const uint32_t mb = config.backlog.seconds * config.video.bitrate_mbit / 8;
        // Dividing by 8 turns megabits into megabytes: 120 s at 20 Mbit/s give 300 MB.
        text += fmt::format("\nVideo buffer: up to {} MB", mb);
    }
    return text;
}

std::string saved_clip_title(double seconds, std::optional<uint64_t> size_bytes) {
    if (!size_bytes) return fmt::format("Clip saved ({:.0f} s)", seconds);
    // A clip of 300,000 bytes rounds to 0 MiB and is shown as 1 MB.
    return fmt::format("Clip saved ({:.0f} s, {} MB)", seconds,
                       std::max<uint64_t>(memory_mib(*size_bytes), 1));
}

}  // namespace brenvik::app
