/*
 * Keeps the recording alive and the tray up to date, one tick at a time. A tick looks at the
 * configuration file, the device list, a returned display, the health of the pipeline and a due
 * retry, in that order, and some steps end it early. `start_recording` makes one attempt within
 * the current series of failures, while `start_recording_afresh` closes the series first.
 * `pipeline` is null whenever nothing is being recorded, and `failures` decides when the next
 * attempt is due.
 */
#include <filesystem>

#include "app/app.hpp"
#include "app/icon.hpp"
#include "app/monitors.hpp"
#include "base/paths.hpp"
#include "log/log.hpp"
#include "log/setup.hpp"
#include "platform/memory.hpp"

namespace brenvik::app {

namespace {

constexpr std::string_view TARGET = "brenvik::app";
constexpr std::string_view SEE_LOG = "Open brenvik.log for the cause.";

}  // namespace

FileState config_file_write_time(const std::string& path) {
    std::error_code ec;
    auto time = std::filesystem::last_write_time(fs_path(path), ec);
    // A missing file and one that cannot be queried both read as no time.
    if (ec) return std::nullopt;
    using Ticks = std::chrono::duration<int64_t, std::ratio<1, 10'000'000>>;
    // `ConfigWatch` only tests these values for equality, so the clock's epoch does not matter.
    return static_cast<uint64_t>(
        std::chrono::duration_cast<Ticks>(time.time_since_epoch()).count());
}

void App::tick() {
    update_tooltip();
    // The log follows its file when the configuration folder was deleted and made again.
    log::reopen_replaced_log_files();

    if (config_watch.observe(config_file_write_time(config_path))) {
        log::info(TARGET, "the configuration file has changed");
        reload_config(Reload::IfChanged);
        // The reload may have written a missing configuration file anew, so the log files are
        // checked again at once.
        log::reopen_replaced_log_files();
        // The reload has already synced the menu and started recording where needed; the other
        // checks wait for the next tick.
        return;
    }

    const std::vector<video::MonitorInfo> monitors = outside.list_monitors();
    std::vector<std::string> names = monitor_descriptions(monitors);
    for (auto& name : outside.list_capture_devices()) names.push_back(std::move(name));
    // Monitors and capture devices are compared as one ordered list, so a changed order counts as
    // a change too.
    if (names != device_names) {
        device_names = std::move(names);
        sync_menu();
        if (pipeline) {
            // A new microphone, for example, only refreshes the menu; recording restarts only when
            // the selected monitor no longer matches.
            if (auto reason = monitor_change_reason(config, watched_monitors(monitors),
                                                    pipeline->monitor, pipeline->hdr_white)) {
                log::info(TARGET, "{}, restarting", *reason);
                start_recording();
            }
        }
    }

    // A display that has come back (its server restarted) is a monitor change too: recording
    // starts now, not when the retry of the outage's failures is due, and failures after it
    // form a series of their own. A retry may have been quicker than the news.
    if (hotkey_service->take_display_return()) {
        if (!pipeline || pipeline->failure()) {
            log::info(TARGET, "the display is connected again, recording starts again");
            start_recording_afresh();
            return;
        }
        // The pipeline already runs without a failure, so the series ends here without waiting for
        // the full minute.
        if (!failures.healthy()) {
            log::info(TARGET, "recording runs again");
            failures.end();
        }
    }

    if (pipeline) {
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::seconds>(outside.now() - recording_started);
        const bool ran_a_minute = elapsed >= std::chrono::seconds(60);
        // Comes before the failure check, so that a failure after a minute or more belongs to a
        // new series.
        if (ran_a_minute && !failures.healthy()) {
            log::info(TARGET, "recording runs again");
            failures.end();
        }
        if (auto failure = pipeline->failure()) {
            // A recording that fails after 20 s is reported and waits for its retry; one that
            // fails after 75 s is restarted at once.
            if (!ran_a_minute) {
                // Read before `reset()`, because the flag is reached through the pipeline.
                const bool monitor_changed = pipeline->monitor_changed->load();
                pipeline.reset();
                // A monitor change is no fault of the recording, so it restarts at once and is not
                // reported as a failure.
                if (monitor_changed) {
                    log::warn(TARGET, "{}, restarting", *failure);
                    start_recording();
                } else {
                    report_recording_failure(*failure, "Recording has stopped");
                    set_tray_icon(false);
                    update_tooltip();
                }
            } else {
                pipeline.reset();
                log::warn(TARGET, "{}, restarting", *failure);
                start_recording();
            }
            return;
        }
    }

    // `started()` clears the due time, so this fires only after a reported failure.
    if (auto due = failures.next_retry(); due && outside.now() >= *due) start_recording();
}

void App::start_recording() {
    // The old recording is gone before the new one starts, and a failed start leaves `pipeline`
    // null for the icon and tooltip below.
    pipeline.reset();
    // Attempts within a series of failures stay quiet; the series logs each new text once.
    if (!failures.healthy()) log::set_max_level(log::Level::Off);
    auto started = outside.start_recording(config);
    // Logging must be back on before the outcome is handled, or `report_recording_failure` could
    // not log a new text.
    log::set_max_level(log::Level::Info);
    if (started) {
        pipeline = std::move(*started);
        // Clears the due retry but not the series: a recording that dies within a minute continues
        // with the longer delays.
        failures.started();
        recording_started = outside.now();
    } else {
        report_recording_failure(
            fmt::format("recording could not be started: {:#}", started.error()),
            "Recording could not be started");
    }
    set_tray_icon(pipeline != nullptr);
    update_tooltip();
}

void App::start_recording_afresh() {
    // Read before `end()`, which marks the series healthy.
    const bool after_failures = !failures.healthy();
    failures.end();
    start_recording();
    // The outage's end belongs in the log as much as its start.
    if (after_failures && pipeline) log::info(TARGET, "recording runs again");
}

void App::report_recording_failure(const std::string& text, std::string_view title) {
    const auto report = failures.report(text, outside.now());
    if (report.log) log::error(TARGET, "{}", text);
    if (report.toast) toast(title, SEE_LOG);
}

void App::update_tooltip() {
    std::optional<uint64_t> memory;
    if (auto bytes = platform::private_memory_bytes()) memory = *bytes;
    std::string text = tooltip_text(pipeline != nullptr, memory, config);
    // Memory is rounded to whole MiB, so small changes give the same text and leave the icon
    // alone.
    if (text == tooltip) return;
    (void)icon->set_tooltip(text);
    tooltip = std::move(text);
}

void App::set_tray_icon(bool recording) {
    auto pixels = icon_pixels(recording);
    auto image = platform::TrayIconImage::from_rgba(
        std::vector<uint8_t>(pixels.begin(), pixels.end()), ICON_SIZE, ICON_SIZE);
    std::optional<platform::TrayIconImage> shown;
    // When no image can be made from the pixels, `shown` stays empty and is passed on like that.
    if (image) shown = std::move(*image);
    (void)icon->set_image(std::move(shown));
}

}  // namespace brenvik::app
