// The tray application's tick and reload over fakes of the platform's services, with a clock and
// a recording start of the test's own: restarts, failure reports, the retry schedule, reloads and
// a display that comes back.

#include "app/app.hpp"

#include <deque>
#include <filesystem>
#include <functional>
#include <utility>

#include <gtest/gtest.h>

#include "config/text.hpp"
#include "config/text_file.hpp"
#include "support/memory_sink.hpp"
#include "support/temp_dir.hpp"

namespace brenvik::app {
namespace {

using namespace std::chrono_literals;
using testing_support::TempDir;

// The body shared by the toasts for a recording that stopped and one that could not be started.
constexpr const char* SEE_LOG = "Open brenvik.log for the cause.";

// Everything the fakes share with the test; it outlives the App.
struct World {
    // Time stands still except in Tick::ticks(), which moves it a second before each tick; the
    // ages and retry delays in these tests are exact for that reason.
    SteadyClock::time_point now = SteadyClock::time_point(1h);
    std::vector<video::MonitorInfo> monitors;
    std::vector<std::string> capture_devices = {"Built-in microphone"};
    std::optional<std::string> start_error;  // every start fails with it while set
    // Holds the time of every attempt, failed ones included, because it is noted before the start
    // can fail.
    std::vector<SteadyClock::time_point> starts;
    Config started_with;
    // Of the last recording started.
    std::shared_ptr<FailureSlot> failure;
    // Shared with the pipeline, so that a test can raise a failure or the flag as a recording
    // thread would. A start that fails leaves this and the failure slot as they were, still those
    // of the previous pipeline.
    std::shared_ptr<MonitorChangedFlag> monitor_changed;
    std::vector<std::pair<std::string, std::string>> toasts;
    std::string tooltip;
    bool display_returned = false;
};

class NoWaker final : public platform::Waker {
  public:
    void wake() override {}
};

// The tests call App::tick() themselves, so this loop gives no timer events: starting the timer
// merely succeeds, and a wait answers Quit at once instead of blocking.
class IdleLoop final : public platform::MessageLoop {
  public:
    Result<void> start_timer(uint32_t) override { return {}; }
    Message wait() override { return Message::Quit; }
    std::shared_ptr<platform::Waker> waker() override { return waker_; }
    void post_quit() override {}

  private:
    std::shared_ptr<platform::Waker> waker_ = std::make_shared<NoWaker>();
};

class FakeIcon final : public platform::TrayIcon {
  public:
    explicit FakeIcon(World& world) : world_(world) {}
    Result<void> set_image(std::optional<platform::TrayIconImage>) override { return {}; }
    // The tooltip text is how the tests learn whether the App believes it is recording; see
    // Tick::recording().
    Result<void> set_tooltip(std::string_view text) override {
        world_.tooltip = text;
        return {};
    }

  private:
    World& world_;
};

class FakeHotkeys final : public platform::HotkeyService {
  public:
    explicit FakeHotkeys(World& world) : world_(world) {}
    Result<void> register_hotkey(const platform::Hotkey&) override { return {}; }
    Result<void> unregister_hotkey(uint32_t) override { return {}; }
    // Reports a return once and clears it in the same step, so setting the flag before several
    // ticks still amounts to a single event.
    bool take_display_return() override { return std::exchange(world_.display_returned, false); }

  private:
    World& world_;
};

// A monitor of 1920x1080; without hdr_white it counts as one with HDR off.
video::MonitorInfo monitor(std::string name, std::optional<float> hdr_white = std::nullopt) {
    video::MonitorInfo m;
    m.name = std::move(name);
    m.hdr_white = hdr_white;
    m.width = 1920;
    m.height = 1080;
    return m;
}

// The functions handed to the App in place of the clock, the recording start, the device lists and
// the toasts. They hold a reference to the World and read it at each call, so a test changes the
// surroundings by assigning to its fields between ticks.
AppOutside outside_of(World& w) {
    AppOutside o;
    o.now = [&w] { return w.now; };
    o.start_recording = [&w](const Config& config) -> Result<std::unique_ptr<Pipeline>> {
        // Noted and logged before the checks below, so a failing attempt leaves its time and its
        // log line as well.
        w.starts.push_back(w.now);
        w.started_with = config;
        // A start's own line: a series of failures keeps it out of the log.
        log::info("brenvik::pipeline::windows", "starting");
        if (w.start_error) return make_error(*w.start_error);
        if (w.monitors.empty()) return make_error("there is no monitor");
        // An index beyond the list falls back to the first monitor. The list is not empty at this
        // point, as the check above has returned otherwise.
        const auto& m =
            w.monitors[config.video.monitor < w.monitors.size() ? config.video.monitor : 0];
        // No real recording stands behind the pipeline. The name and HDR white describe the
        // monitor as it was at the start, which is what a later monitor list can differ from.
        auto pipeline = std::make_unique<Pipeline>(nullptr, m.name, m.hdr_white);
        w.failure = pipeline->failure_slot;
        w.monitor_changed = pipeline->monitor_changed;
        return pipeline;
    };
    o.list_monitors = [&w] { return w.monitors; };
    o.list_capture_devices = [&w] { return w.capture_devices; };
    o.toast = [&w](std::string_view title, std::string_view body,
                   const std::optional<std::string>&) { w.toasts.emplace_back(title, body); };
    return o;
}

// "[LEVEL] message" of each line.
std::vector<std::string> lines_of(const testing_support::MemorySink& sink) {
    std::vector<std::string> out;
    for (std::string line : sink.lines()) {
        // Cuts the text in front of the level and keeps the bracket: the search finds the space,
        // and at + 1 characters go. What is left does not depend on the time of the run, so tests
        // can compare whole lines.
        if (const auto at = line.find(" ["); at != std::string::npos) line.erase(0, at + 1);
        if (!line.empty() && line.back() == '\n') line.pop_back();
        out.push_back(std::move(line));
    }
    return out;
}

// Holds one App with its surroundings and the helpers to drive it. The usual order is
// write_config(), start_app(), then changes to the world with ticks() in between. Tests with a
// table go through this once per case and reset the App at the end of each.
class Tick : public testing::Test {
  public:
    Tick() { new_world(); }
    // The log level is not part of the fixture and would otherwise carry over into the next test.
    ~Tick() override { log::set_max_level(log::Level::Info); }

    // One monitor and nothing else, as for each case of a table.
    void new_world() {
        // Assigns into the same object, so its address stays the one that references were taken
        // to. The tables have already reset their App when they get here.
        world = World{};
        world.monitors = {monitor("DISPLAY1")};
    }
    std::string config_path() const { return dir.file("config.toml"); }
    void write_config(const std::string& text) {
        ASSERT_TRUE(write_text_file(config_path(), text));
    }
    // The default text with the clips kept in the test's folder, edited by `edit`.
    std::string config_text(const std::function<std::string(std::string)>& edit = {}) const {
        // Replaces the output folder of the default text, so that these tests keep clips out of
        // the user's own folder.
        std::string text =
            set_config_entry(DEFAULT_CONFIG_TEXT, "output", "dir", toml_string(dir.file("clips")));
        return edit ? edit(text) : text;
    }
    // A later write with a write time of its own, however coarse the file system's clock.
    void edit_config(const std::function<std::string(std::string)>& edit) {
        const auto path = fs_path(config_path());
        // Has to be read before the write, which changes it. Setting the old time plus one second
        // gives each edit a new time, even when two follow each other quickly or leave the text as
        // it was.
        const auto before = std::filesystem::last_write_time(path);
        write_config(edit(*read_config_text(config_path())));
        std::filesystem::last_write_time(path, before + 1s);
    }

    // Made with the configuration file as it is now; the forced first reload starts recording.
    void start_app() {
        auto menu = build_tray_menu();
        ASSERT_TRUE(menu) << menu.error().chain();
        // The sending ends go away when this function returns. Nothing is sent over these
        // channels: menu actions are run directly on the App.
        auto [menu_sender, menu_receiver] = make_channel<MenuSelection>();
        auto [hotkey_sender, hotkey_receiver] = make_channel<HotkeyPress>();
        // A new App would be built before the assignment destroys the old one, so tests that start
        // several reset `app` first.
        app = std::make_unique<App>(
            AppParts{std::make_unique<IdleLoop>(), std::move(menu_receiver),
                     std::move(hotkey_receiver), std::move(*menu),
                     std::make_unique<FakeIcon>(world), std::make_unique<FakeHotkeys>(world)},
            outside_of(world));
        // The first attempt to record happens in here, at the current world.now, so a test finds
        // one entry in world.starts before the first tick.
        app->start(config_path(), save_results.first);
    }

    // Seconds pass and a tick follows each.
    void ticks(int seconds) {
        for (int i = 0; i < seconds; ++i) {
            // The clock moves first: ticks(5) runs ticks at 1, 2, 3, 4 and 5 seconds from now, and
            // a retry due after 5 seconds is made in the last of them.
            world.now += 1s;
            app->tick();
        }
    }
    // When, counted from `from`, each start attempt after it ran.
    std::vector<int> starts_since(SteadyClock::time_point from) const {
        // An attempt made exactly at `from` is left out. With starts at 0, 5 and 15 seconds and
        // `from` at 0, the result is {5, 15}.
        std::vector<int> out;
        for (const auto t : world.starts)
            if (t > from)
                out.push_back(static_cast<int>(
                    std::chrono::duration_cast<std::chrono::seconds>(t - from).count()));
        return out;
    }
    bool recording() const { return world.tooltip.starts_with("brenvik: recording"); }
    // Compares the whole line with its level, over everything logged since the sink was installed.
    size_t count(const std::string& line) const {
        const auto all = lines_of(*sink);
        return static_cast<size_t>(std::count(all.begin(), all.end(), line));
    }

    TempDir dir;
    World world;
    // A plain pointer to the installed sink. Tables that count lines install a new one after a
    // case and store its address here, or lines of earlier cases would be counted too.
    testing_support::MemorySink* sink = testing_support::install_memory_sink();
    std::pair<Sender<SaveResult>, Receiver<SaveResult>> save_results = make_channel<SaveResult>();
    // Declared last and so destroyed first, while the world and the folder it uses still exist.
    std::unique_ptr<App> app;
};

// A failed recording is restarted in the same tick, with a warning and no toast, if the monitor
// flag is set or the recording has run for over a minute. Without either, the failure is an error
// with a toast, and the start waits for the retry.
TEST_F(Tick, AThreadFailureRestartsOrReportsByTheFlagAndTheRecordingsAge) {
    struct Case {
        const char* name;
        int fails_after_s;
        bool monitor_changed;
        bool restarted_at_once;
        std::vector<std::string> lines;  // from the failure on
        size_t toasts;
    };
    const Case cases[] = {
        {"monitor flag within the first minute",
         10,
         true,
         true,
         {"[WARN] video: lost, restarting", "[INFO] starting"},
         0},
        {"no flag within the first minute", 10, false, false, {"[ERROR] video: lost"}, 1},
        {"no flag after a minute",
         90,
         false,
         true,
         {"[WARN] video: lost, restarting", "[INFO] starting"},
         0},
        {"flag after a minute",
         90,
         true,
         true,
         {"[WARN] video: lost, restarting", "[INFO] starting"},
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        new_world();
        write_config(config_text());
        start_app();
        ASSERT_EQ(world.starts.size(), 1u);
        ASSERT_TRUE(recording());
        // Stops one second short, so the tick that sees the failure falls exactly on
        // fails_after_s.
        ticks(c.fails_after_s - 1);
        // The lines up to here belong to the start; only what the failure adds is compared.
        const size_t lines_before = sink->lines().size();
        world.monitor_changed->store(c.monitor_changed);
        world.failure->set("video: lost");
        ticks(1);
        const auto all = lines_of(*sink);
        EXPECT_EQ(
            std::vector<std::string>(all.begin() + static_cast<long>(lines_before), all.end()),
            c.lines);
        // A count of 2 right after that single tick shows the restart did not wait for the retry.
        EXPECT_EQ(world.starts.size(), c.restarted_at_once ? 2u : 1u);
        EXPECT_EQ(recording(), c.restarted_at_once);
        EXPECT_EQ(world.toasts.size(), c.toasts);
        if (c.toasts) {
            EXPECT_EQ(world.toasts[0],
                      (std::pair<std::string, std::string>("Recording has stopped", SEE_LOG)));
        }
        if (!c.restarted_at_once) {
            // The retry comes 5 s after the report, and records again.
            const auto failed_at = world.now;
            ticks(5);
            EXPECT_EQ(starts_since(failed_at), std::vector<int>{5});
            EXPECT_TRUE(recording());
        }
        app.reset();
    }
}

// The first start fails and the retry after 5 seconds works. Once that recording has run for a
// minute the series is over, so the failure at 90 seconds is treated like one of a healthy
// recording: restarted at once, without a toast.
TEST_F(Tick, ARecordingThatFailsAfterAMinuteEndsItsSeriesFirst) {
    world.start_error = "no encoder";
    write_config(config_text());
    start_app();
    world.start_error.reset();
    ticks(5);
    ASSERT_TRUE(recording());
    ticks(90);
    const size_t lines_before = sink->lines().size();
    world.failure->set("video: lost");
    ticks(1);
    const auto all = lines_of(*sink);
    EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<long>(lines_before), all.end()),
              (std::vector<std::string>{"[WARN] video: lost, restarting", "[INFO] starting"}));
    // The series ended at the minute, logged then.
    EXPECT_EQ(count("[INFO] recording runs again"), 1u);
    EXPECT_TRUE(recording());
    // The one toast is that of the failed first start.
    EXPECT_EQ(world.toasts.size(), 1u);
}

TEST_F(Tick, FailedStartsAreRetriedFiveTenTwentyFortyThenEverySixtySeconds) {
    world.start_error = "no encoder";
    write_config(config_text());
    start_app();
    const auto first = world.now;
    ticks(60 * 4);
    // The waits of 5, 10, 20, 40, 60 and 60 seconds add up to these times. The next attempt would
    // be at 255, after the 240 seconds that have passed.
    EXPECT_EQ(starts_since(first), (std::vector<int>{5, 15, 35, 75, 135, 195}));
    // One toast for the whole series, the text logged once, the attempts' own lines kept out.
    EXPECT_EQ(world.toasts, (std::vector<std::pair<std::string, std::string>>{
                                {"Recording could not be started", SEE_LOG}}));
    // Seven attempts have been made by now, the first included, yet "starting" and the error stand
    // in the log once.
    EXPECT_EQ(lines_of(*sink),
              (std::vector<std::string>{"[INFO] starting",
                                        "[ERROR] recording could not be started: no encoder"}));
    EXPECT_FALSE(recording());

    // Another text within the series is logged, without a toast; then a start that works.
    world.start_error = "no device";
    // Up to second 300; the attempt at 255 is the one that fails with the new text.
    ticks(60);
    EXPECT_EQ(count("[ERROR] recording could not be started: no device"), 1u);
    world.start_error.reset();
    // The attempt at 315 works. At 360 the recording is 45 seconds old, too young to end the
    // series, so the log does not yet say that it runs again. The next 60 ticks pass the full
    // minute.
    ticks(60);
    EXPECT_TRUE(recording());
    EXPECT_EQ(world.toasts.size(), 1u);
    EXPECT_EQ(count("[INFO] starting"), 1u);
    EXPECT_EQ(count("[INFO] recording runs again"), 0u);
    ticks(60);
    EXPECT_EQ(count("[INFO] recording runs again"), 1u);
}

TEST_F(Tick, AReloadDuringARetryStartsAtOnceAndEndsTheSeries) {
    struct Case {
        const char* name;
        std::function<void(Tick&)> reload;
    };
    const Case cases[] = {
        {"Reload configuration",
         [](Tick& t) { t.app->run_menu_action({MenuAction::ReloadConfiguration{}}); }},
        {"a changed file",
         [](Tick& t) {
             t.edit_config(
                 [](std::string text) { return set_config_entry(text, "notify", "volume", "40"); });
             // A changed file is reloaded on the second tick after the edit, not on the first.
             t.ticks(2);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        new_world();
        world.start_error = "no encoder";
        write_config(config_text());
        start_app();
        // Attempts at 0, 5 and 15 seconds; the next is due at 35. A fourth start before then can
        // come from the reload alone.
        ticks(5 + 10);  // two retries: the next one is 20 s away
        ASSERT_EQ(world.starts.size(), 3u);

        // Still failing: the reload's start is the first of a new series, toasted and retried
        // after 5 s.
        c.reload(*this);
        ASSERT_EQ(world.starts.size(), 4u);
        EXPECT_EQ(world.toasts.size(), 2u);
        // In both cases the reload's start ran at this very time, as the file is taken in the last
        // of the two ticks.
        auto reloaded_at = world.now;
        ticks(5);
        EXPECT_EQ(starts_since(reloaded_at), std::vector<int>{5});

        // Working again: recording at once, and the log says the outage is over.
        world.start_error.reset();
        // The retry at 5 seconds failed, so the next one is 10 seconds off and cannot be what
        // records here. For the file this edit writes the same volume again: the new write time is
        // enough for a reload.
        c.reload(*this);
        EXPECT_TRUE(recording());
        // After a reload the line comes at once, not after a minute as with a recording started by
        // a retry.
        EXPECT_EQ(count("[INFO] recording runs again"), 1u);
        // A later failure begins a series of its own.
        world.failure->set("video: lost");
        ticks(1);
        EXPECT_EQ(world.toasts.size(), 3u);
        EXPECT_EQ(world.toasts.back().first, "Recording has stopped");
        app.reset();
        sink = testing_support::install_memory_sink();
    }
}

// What counts is whether the configured place in the list still holds the monitor being recorded,
// in the same HDR mode. Other changes to the monitors or microphones leave the recording alone.
TEST_F(Tick, AMonitorChangeRestartsOnlyWhenTheConfiguredMonitorDiffers) {
    struct Case {
        const char* name;
        std::vector<video::MonitorInfo> monitors;
        std::vector<std::string> capture_devices;
        std::optional<std::string> reason;
    };
    const Case cases[] = {
        {"another monitor is the primary now",
         {monitor("DISPLAY2"), monitor("DISPLAY1")},
         {"Built-in microphone"},
         "the configured monitor is attached again"},
        {"HDR switched on",
         {monitor("DISPLAY1", 240.0f)},
         {"Built-in microphone"},
         "the HDR mode of the monitor has changed"},
        {"a second monitor",
         {monitor("DISPLAY1"), monitor("DISPLAY2")},
         {"Built-in microphone"},
         std::nullopt},
        {"a microphone plugged in",
         {monitor("DISPLAY1")},
         {"Built-in microphone", "USB"},
         std::nullopt},
        {"every monitor gone", {}, {"Built-in microphone"}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        new_world();
        write_config(config_text());
        start_app();
        ticks(3);
        ASSERT_EQ(world.starts.size(), 1u);
        // The recording itself has not failed; the next tick has to notice the change from the
        // lists alone.
        world.monitors = c.monitors;
        world.capture_devices = c.capture_devices;
        ticks(1);
        if (c.reason) {
            EXPECT_EQ(count("[INFO] " + *c.reason + ", restarting"), 1u);
            EXPECT_EQ(world.starts.size(), 2u);
        } else {
            EXPECT_EQ(world.starts.size(), 1u);
        }
        // Holds for an empty monitor list too: the recording goes on until it reports a failure
        // itself.
        EXPECT_TRUE(recording());
        EXPECT_TRUE(world.toasts.empty());
        // Seen once: the same list on the next tick changes nothing.
        ticks(1);
        // The restart has taken over the new monitor's name and HDR mode, so comparing again finds
        // no difference.
        EXPECT_EQ(world.starts.size(), c.reason ? 2u : 1u);
        app.reset();
        sink = testing_support::install_memory_sink();
    }
}

TEST_F(Tick, ADisplayThatComesBackRecordsAtTheNextTickAsANewSeries) {
    write_config(config_text());
    start_app();
    ticks(20);
    // The display goes: the recording fails and cannot start again.
    world.monitors.clear();
    world.failure->set("video: the monitor is no longer available");
    world.monitor_changed->store(true);
    // The flag asks for a restart at once, which fails as there is no monitor. Hence the warning
    // for the lost recording and a toast for the failed start.
    ticks(1);
    EXPECT_EQ(count("[WARN] video: the monitor is no longer available, restarting"), 1u);
    EXPECT_EQ(world.toasts.size(), 1u);
    // The starts so far are the first one, the failed restart at 21 seconds and the retry at 26.
    // The next retry would come at 36, and the clock now stands at 28.
    ticks(5 + 2);  // one retry, the next due 10 s after it
    ASSERT_EQ(world.starts.size(), 3u);
    ASSERT_FALSE(recording());

    // Back: recording at the tick that follows, long before the retry.
    world.monitors = {monitor("DISPLAY1")};
    world.display_returned = true;
    // Second 29, seven seconds ahead of the retry, so this start is owed to the returned display.
    ticks(1);
    EXPECT_EQ(world.starts.size(), 4u);
    EXPECT_TRUE(recording());
    const auto all = lines_of(*sink);
    ASSERT_GE(all.size(), 3u);
    // The order matters: the reason first, then the start with its own line, which is no longer
    // held back, then the end of the outage.
    EXPECT_EQ(
        std::vector<std::string>(all.end() - 3, all.end()),
        (std::vector<std::string>{"[INFO] the display is connected again, recording starts again",
                                  "[INFO] starting", "[INFO] recording runs again"}));
    // The series ended with it: a failure now toasts again and is retried after 5 s.
    world.failure->set("video: lost");
    ticks(1);
    EXPECT_EQ(world.toasts.size(), 2u);
    const auto failed_at = world.now;
    ticks(5);
    EXPECT_EQ(starts_since(failed_at), std::vector<int>{5});
    EXPECT_EQ(count("[INFO] recording runs again"), 1u);
}

// The event must not restart a recording that works, but it does close a series that is still
// open, without waiting for the minute.
TEST_F(Tick, ADisplayReturnLeavesARunningRecordingAloneAndEndsItsSeries) {
    struct Case {
        const char* name;
        bool after_failures;  // the recording is a retry's, within a series
    };
    for (const Case& c : {Case{"healthy", false}, Case{"started by a retry", true}}) {
        SCOPED_TRACE(c.name);
        new_world();
        if (c.after_failures) world.start_error = "no monitor yet";
        write_config(config_text());
        start_app();
        world.start_error.reset();
        // In the second case the retry at 5 seconds starts the recording; in the first these ticks
        // just pass.
        ticks(5);
        ASSERT_TRUE(recording());
        const size_t starts = world.starts.size();
        world.display_returned = true;
        ticks(3);
        EXPECT_EQ(world.starts.size(), starts);
        EXPECT_EQ(count("[INFO] the display is connected again, recording starts again"), 0u);
        // Without a series there was no outage to end, so the healthy case logs nothing.
        EXPECT_EQ(count("[INFO] recording runs again"), c.after_failures ? 1u : 0u);
        EXPECT_TRUE(recording());
        // Either way a failure now is the first of a series.
        const size_t toasts = world.toasts.size();
        world.failure->set("video: lost");
        ticks(1);
        // The recording is only 8 seconds old at most, so the failure is reported and not
        // restarted. Within an open series the toast would have been left out.
        EXPECT_EQ(world.toasts.size(), toasts + 1);
        app.reset();
        sink = testing_support::install_memory_sink();
    }
}

// The App writes the missing file itself and must not take its own write for an edit by the user.
TEST_F(Tick, AFirstStartWritesTheDefaultFileWithoutReloadingIt) {
    ASSERT_FALSE(std::filesystem::exists(fs_path(config_path())));
    start_app();
    ASSERT_TRUE(std::filesystem::exists(fs_path(config_path())));
    ticks(10);
    EXPECT_EQ(count("[INFO] the configuration file has changed"), 0u);
    EXPECT_EQ(world.starts.size(), 1u);

    // An edit made afterwards is still taken, two ticks later.
    edit_config([](std::string text) { return set_config_entry(text, "video", "fps", "30"); });
    // The first tick after the edit still leaves the recording alone; the reload comes with the
    // second.
    ticks(1);
    EXPECT_EQ(world.starts.size(), 1u);
    ticks(1);
    EXPECT_EQ(count("[INFO] the configuration file has changed"), 1u);
    ASSERT_EQ(world.starts.size(), 2u);
    // The new recording got the edited value, so the file was really read again and not just
    // noticed.
    EXPECT_EQ(world.started_with.video.fps, 30u);
}

// The file starts with 30 fps, unlike the default of 60, so the frame rate of the second start
// shows which text was loaded.
TEST_F(Tick, ADeletedFileIsWrittenAgainAndReloadedOnce) {
    write_config(
        config_text([](std::string text) { return set_config_entry(text, "video", "fps", "30"); }));
    start_app();
    ticks(2);
    std::filesystem::remove(fs_path(config_path()));
    ticks(10);
    // Writing the file again causes this one reload and no further ones during the ten ticks.
    EXPECT_EQ(count("[INFO] the configuration file has changed"), 1u);
    EXPECT_TRUE(std::filesystem::exists(fs_path(config_path())));
    ASSERT_EQ(world.starts.size(), 2u);
    EXPECT_EQ(world.started_with.video.fps, 60u);
}

}  // namespace
}  // namespace brenvik::app
