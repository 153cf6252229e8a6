/*
 * Pins down the decision rules behind a running recording by calling them with plain values and
 * comparing the answers with fixed expectations. Configs, monitor lists, file states and time
 * points are all built by hand, so no test waits or touches a disk. The first two tests and the
 * last two cover functions whose answer follows from their arguments alone. The failure series and
 * the config watch carry state from call to call, so there the order of the steps is part of what
 * is tested.
 */
#include "app/supervision.hpp"

#include <functional>

#include <fmt/format.h>

#include <gtest/gtest.h>

namespace brenvik::app {
namespace {

using std::chrono::seconds;

// Each row starts from a default Config and changes one setting or group, so a changed value must
// differ from its default or the row proves nothing. A new setting that affects the recording
// needs a row with true here.
TEST(RestartRule, ComparedAndIgnoredSettings) {
    struct Case {
        const char* name;
        std::function<void(Config&)> change;
        bool restart;
    };
    // The negative zero row guards against comparing raw bytes: -0.0f == 0.0f holds although their
    // bit patterns differ, and a restart for it would be needless.
    const std::vector<Case> cases = {
        {"video.monitor", [](Config& c) { c.video.monitor = 1; }, true},
        {"video.width", [](Config& c) { c.video.width = 1280; }, true},
        {"video.height", [](Config& c) { c.video.height = 720; }, true},
        {"video.fps", [](Config& c) { c.video.fps = 30; }, true},
        {"video.bitrate_mbit", [](Config& c) { c.video.bitrate_mbit = 5; }, true},
        {"video.codec", [](Config& c) { c.video.codec = Codec::Hevc; }, true},
        {"video.encoder", [](Config& c) { c.video.encoder = Encoder::Nvenc; }, true},
        {"video.cursor", [](Config& c) { c.video.cursor = false; }, true},
        {"audio.system", [](Config& c) { c.audio.system = false; }, true},
        {"audio.mic", [](Config& c) { c.audio.mic = false; }, true},
        {"audio.mic_device", [](Config& c) { c.audio.mic_device = "USB"; }, true},
        {"audio.tracks", [](Config& c) { c.audio.tracks = Tracks::Separate; }, true},
        {"audio.mic_gain_db", [](Config& c) { c.audio.mic_gain_db = 0.5f; }, true},
        {"audio.mic_noise_reduction",
         [](Config& c) { c.audio.mic_noise_reduction = NoiseReduction::Max; }, true},
        {"audio.bitrate_kbit", [](Config& c) { c.audio.bitrate_kbit = 128; }, true},
        {"backlog.seconds", [](Config& c) { c.backlog.seconds = 30; }, true},
        {"negative zero gain", [](Config& c) { c.audio.mic_gain_db = -0.0f; }, false},
        {"backlog.short_clip_length", [](Config& c) { c.backlog.short_clip_length = 10; }, false},
        {"output", [](Config& c) { c.output.dir = "/tmp/x", c.output.filename = "f"; }, false},
        {"notify",
         [](Config& c) {
             c.notify = {false, false, 80};
         },
         false},
        {"general", [](Config& c) { c.general.start_with_windows = true; }, false},
        {"hotkeys",
         [](Config& c) {
             c.hotkeys = {"F1", ""};
         },
         false},
        {"nothing", [](Config&) {}, false},
    };
    for (const auto& c : cases) {
        Config changed;
        c.change(changed);
        // Both argument orders are checked, since the answer must not depend on which config is
        // the old one.
        EXPECT_EQ(recording_settings_differ(Config{}, changed), c.restart) << c.name;
        EXPECT_EQ(recording_settings_differ(changed, Config{}), c.restart) << c.name;
    }
}

// The name of the monitor that should be recorded is compared first and its HDR white level
// second, so the last row reports the attached monitor although the white level differs too.
TEST(MonitorChangeReason, Cases) {
    const char* attached = "the configured monitor is attached again";
    const char* hdr = "the HDR mode of the monitor has changed";
    const std::vector<WatchedMonitor> sdr = {{"A", std::nullopt}, {"B", std::nullopt}};
    const std::vector<WatchedMonitor> b_hdr = {{"A", std::nullopt}, {"B", 200.0f}};
    struct Case {
        const char* name;
        // Zero-based index into the monitor list: 1 selects "B". An index past the end, such as 5,
        // falls back to the first entry, "A".
        uint64_t configured;
        std::vector<WatchedMonitor> monitors;
        std::string recorded;
        // Empty means recorded without HDR. Empty against 200 is HDR switched on, 200 against
        // empty is switched off, and 240 against 200 is a new level; the three share one reason
        // text.
        std::optional<float> recorded_white;
        std::optional<std::string> reason;
    };
    const std::vector<Case> cases = {
        {"same monitor", 1, sdr, "B", std::nullopt, std::nullopt},
        {"configured monitor back", 1, sdr, "A", std::nullopt, attached},
        {"index beyond the list compares the primary", 5, sdr, "A", std::nullopt, std::nullopt},
        {"index beyond the list, primary changed", 5, sdr, "B", std::nullopt, attached},
        {"no monitors", 0, {}, "A", std::nullopt, std::nullopt},
        {"HDR switched on", 1, b_hdr, "B", std::nullopt, hdr},
        {"HDR switched off", 1, sdr, "B", 200.0f, hdr},
        {"white level changed", 1, b_hdr, "B", 240.0f, hdr},
        {"white level same", 1, b_hdr, "B", 200.0f, std::nullopt},
        {"name is compared before HDR", 0, b_hdr, "B", 200.0f, attached},
    };
    for (const auto& c : cases) {
        Config config;
        config.video.monitor = c.configured;
        EXPECT_EQ(monitor_change_reason(config, c.monitors, c.recorded, c.recorded_white), c.reason)
            << c.name;
    }
}

// The delay doubles from 5 s to 40 s and then stays at 60 s. A text is logged when it differs from
// the one just before it, so "x" is logged again after "y", while the toast appears for the first
// failure alone.
TEST(FailureSeries, FiveFailuresRetryOnTheScheduleAndToastOnce) {
    FailureSeries series;
    const auto t0 = SteadyClock::time_point{} + seconds(1000);
    struct Step {
        const char* text;
        bool log;
        bool toast;
        int retry_after;
    };
    const std::vector<Step> steps = {
        {"recording could not be started: x", true, true, 5},
        {"recording could not be started: x", false, false, 10},
        {"recording could not be started: y", true, false, 20},
        {"recording could not be started: y", false, false, 40},
        {"recording could not be started: x", true, false, 60},
        {"recording could not be started: x", false, false, 60},
    };
    auto now = t0;
    // Each report is made exactly when the previous retry falls due, so the reports lie 0, 5, 15,
    // 35, 75 and 135 s after t0.
    for (const auto& s : steps) {
        auto report = series.report(s.text, now);
        EXPECT_EQ(report.log, s.log) << s.text << " after " << (now - t0).count();
        EXPECT_EQ(report.toast, s.toast);
        EXPECT_FALSE(series.healthy());
        // An assertion that leaves the test, because the next lines dereference the optional.
        ASSERT_TRUE(series.next_retry());
        EXPECT_EQ(*series.next_retry() - now, seconds(s.retry_after));
        now = *series.next_retry();
    }
    // A start cancels the pending retry; the series is then closed by end(). The same text as the
    // last report is afterwards logged and toasted again, and the delay is back at 5 s.
    series.started();
    EXPECT_FALSE(series.next_retry());
    series.end();
    EXPECT_TRUE(series.healthy());
    auto report = series.report("recording could not be started: x", now);
    EXPECT_TRUE(report.log);
    EXPECT_TRUE(report.toast);
    EXPECT_EQ(*series.next_retry() - now, seconds(5));
}

// A state that differs from the reloaded one must be seen on two ticks in a row. With 20, 30, 30
// the second write replaces the pending 20, so the third tick is the first to confirm.
TEST(ConfigWatch, ChangesAreConfirmedOnTheSecondTick) {
    struct Case {
        const char* name;
        // An empty state is compared like any other value: a file that disappears counts as a
        // change, one that was never readable does not.
        FileState at_reload;
        std::vector<FileState> ticks;
        std::vector<bool> reloads;
    };
    const std::vector<Case> cases = {
        {"unchanged", 10, {10, 10, 10}, {false, false, false}},
        {"one write", 10, {20, 20, 20}, {false, true, true}},
        {"two writes in a row settle first", 10, {20, 30, 30}, {false, false, true}},
        {"deleted", 10, {std::nullopt, std::nullopt}, {false, true}},
        {"never queryable", std::nullopt, {std::nullopt, std::nullopt}, {false, false}},
        {"appears later", std::nullopt, {5, 5}, {false, true}},
        {"back to the recorded time", 10, {20, 10, 10}, {false, false, false}},
    };
    for (const auto& c : cases) {
        ConfigWatch watch;
        watch.reloaded(c.at_reload);
        std::vector<bool> got;
        // No reload is recorded between ticks, so a confirmed change keeps answering true, as in
        // the "one write" row.
        for (FileState now : c.ticks) got.push_back(watch.observe(now));
        EXPECT_EQ(got, c.reloads) << c.name;
    }
    // A reload clears what was pending.
    ConfigWatch watch;
    watch.reloaded(10);
    EXPECT_FALSE(watch.observe(20));
    watch.reloaded(10);
    // Were the earlier 20 still pending, this would already be its second sighting and return
    // true.
    EXPECT_FALSE(watch.observe(20));
    EXPECT_TRUE(watch.observe(20));
}

// Memory is rounded to the nearest MiB: 52.5 MiB shows as 53, one byte less as 52. An unknown
// memory size drops its line, and the buffer line appears only while recording.
TEST(Tooltip, Texts) {
    Config config;
    EXPECT_EQ(tooltip_text(false, 52 * 1048576ull + 524288, config),
              "brenvik: not recording\nMemory: 53 MB");
    EXPECT_EQ(tooltip_text(true, 52 * 1048576ull + 524287, config),
              "brenvik: recording\nMemory: 52 MB\nVideo buffer: up to 300 MB");
    EXPECT_EQ(tooltip_text(true, std::nullopt, config),
              "brenvik: recording\nVideo buffer: up to 300 MB");
    EXPECT_EQ(tooltip_text(false, std::nullopt, config), "brenvik: not recording");
    config.backlog.seconds = 0x80000000u;
    config.video.bitrate_mbit = 2;  // the 32-bit product wraps to 0
    EXPECT_EQ(tooltip_text(true, std::nullopt, config),
              "brenvik: recording\nVideo buffer: up to 0 MB");
}

// Sizes round to the nearest MiB, 1.5 MiB giving 2, but a tiny file of 100 bytes still shows 1 MB.
// Without a size only the duration is shown.
TEST(SavedClipTitle, SizeRule) {
    EXPECT_EQ(saved_clip_title(29.6, 100), "Clip saved (30 s, 1 MB)");
    EXPECT_EQ(saved_clip_title(30.0, 1'572'864), "Clip saved (30 s, 2 MB)");
    EXPECT_EQ(saved_clip_title(30.0, 1'572'863), "Clip saved (30 s, 1 MB)");
    EXPECT_EQ(saved_clip_title(119.4, std::nullopt), "Clip saved (119 s)");
    // Adding half a MiB to this size in 64 bits would wrap round to 524,287 and show a tiny clip;
    // the expected number is 2^44 - 1.
    EXPECT_EQ(saved_clip_title(1.0, UINT64_MAX),
              fmt::format("Clip saved (1 s, {} MB)", UINT64_MAX >> 20));
}

}  // namespace
}  // namespace brenvik::app
