// Ending the program from outside: the session's and the terminal's signals end the tray
// application as Quit does and end --clip with a saved clip; a kill never leaves a partial file
// under a clip's name.

#include <gtest/gtest.h>

#include <csignal>

#include "e2e/app_support.hpp"
#include "platform/single_instance.hpp"
#include "support/x_painter.hpp"

namespace brenvik {
namespace {

using namespace std::chrono_literals;
using testing_support::clip_info;
using testing_support::DesktopSession;
using testing_support::eventually;
using testing_support::RunningApp;

bool is_pending_name(const std::string& path) {
    const std::string name = std::filesystem::path(path).filename().string();
    return name.starts_with(".brenvik-") && name.ends_with(".part");
}

size_t count_pending(const RunningApp& app) {
    size_t n = 0;
    for (const auto& c : app.clips()) n += is_pending_name(c);
    return n;
}

// The tray application with a big backlog, so that writing a clip takes a while: 15 s of noise
// at a high bitrate.
struct BigBacklog {
    BigBacklog() {
        painter.start_noise(50);
        EXPECT_TRUE(eventually([&] { return !session.item_service().empty(); }));
        EXPECT_TRUE(eventually([&] { return app.count_in_log(" fps, ") > 0; })) << app.log();
        std::this_thread::sleep_for(15s);
    }

    // Asks for a clip and returns once it is being written (or, if that was too quick to see,
    // once it is written).
    void save_and_wait_for_the_write() {
        const size_t clips_before = app.clips().size();
        session.click({"Save clip"});
        EXPECT_TRUE(eventually([&] { return app.clips().size() > clips_before; }, 30s))
            << app.log();
    }

    DesktopSession session;
    testing_support::XPainter painter;
    RunningApp app{
        [](std::string text) { return set_config_entry(text, "video", "bitrate_mbit", "100"); }};
};

std::string process_name(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

TEST(Shutdown, ASignalDuringASaveLetsTheClipFinishThenEndsTheApplication) {
    BigBacklog run;
    RunningApp& app = run.app;
    EXPECT_EQ(process_name(app.pid()), "brenvik");
    run.save_and_wait_for_the_write();
    app.send_signal(SIGTERM);
    EXPECT_EQ(app.wait_exit(30s), 0) << app.log();

    const auto clips = app.clips();
    ASSERT_EQ(clips.size(), 1u) << app.log();
    EXPECT_FALSE(is_pending_name(clips[0]));
    const auto info = clip_info(clips[0]);
    EXPECT_TRUE(info.opened) << clips[0];
    EXPECT_GE(info.seconds, 10.0);
    EXPECT_EQ(info.video_streams, 1);
    EXPECT_EQ(app.count_in_log("[INFO] asked to end by SIGTERM\n"), 1u) << app.log();
    EXPECT_EQ(app.count_in_log("[INFO] saved "), 1u) << app.log();
    // The clip of over a hundred megabytes was still being written when the signal came.
    EXPECT_LT(app.log().find("asked to end by SIGTERM"), app.log().find("[INFO] saved "))
        << app.log();
    // The lock went with the process.
    auto lock = platform::acquire_instance_lock("brenvik-single-instance");
    ASSERT_TRUE(lock) << lock.error().chain();
    EXPECT_EQ(*lock, platform::InstanceLock::Acquired);
}

TEST(Shutdown, AKillDuringASaveLeavesNoPartialClipAndTheNextStartRemovesItsFile) {
    BigBacklog run;
    RunningApp& app = run.app;
    run.save_and_wait_for_the_write();
    app.send_signal(SIGKILL);
    EXPECT_EQ(app.wait_exit(10s), -1);
    // Whatever the kill cut short stays under a temporary name; a clip name means a whole clip.
    for (const auto& c : app.clips()) {
        if (is_pending_name(c)) continue;
        const auto info = clip_info(c);
        EXPECT_TRUE(info.opened) << c;
        EXPECT_EQ(info.video_streams, 1) << c;
    }
    if (count_pending(app) == 0) std::cout << "note: the clip was complete before the kill\n";
    // One more, as a process killed earlier would have left it.
    std::ofstream(app.clip_dir() + "/.brenvik-00000000000000ff.part") << "partial";

    app.restart();
    EXPECT_TRUE(eventually([&] { return count_pending(app) == 0; })) << app.log();
    EXPECT_GE(app.count_in_log(", an unfinished clip of a process that ended\n"), 1u) << app.log();
    ASSERT_TRUE(eventually([&] { return app.count_in_log(" fps, ") > 1; })) << app.log();
    run.session.click({"Quit"});
    EXPECT_EQ(app.wait_exit(30s), 0) << app.log();
}

TEST(Shutdown, ASignalEndsTheClipModeWithTheBacklogSaved) {
    struct Case {
        const char* seconds;
        int signal;
        const char* line;
    };
    // The largest number would overflow a plain sleep; it records until stopped.
    const Case cases[] = {
        {"18446744073709551615", SIGINT, "asked to end by SIGINT"},
        {"600", SIGTERM, "asked to end by SIGTERM"},
        {"600", SIGHUP, "asked to end by SIGHUP"},
    };
    for (const auto& c : cases) {
        RunningApp clip({}, {}, {"--clip", c.seconds});
        ASSERT_TRUE(eventually([&] { return clip.count_in_log(" fps, ") > 0; })) << clip.log();
        std::this_thread::sleep_for(4s);
        ASSERT_TRUE(clip.running()) << clip.log();
        clip.send_signal(c.signal);
        EXPECT_EQ(clip.wait_exit(20s), 0) << clip.log();
        EXPECT_EQ(clip.count_in_log(c.line), 1u) << clip.log();
        EXPECT_EQ(clip.count_in_log("[INFO] saved "), 1u) << clip.log();
        const auto clips = clip.clips();
        ASSERT_EQ(clips.size(), 1u) << clip.log();
        const auto info = clip_info(clips[0]);
        EXPECT_TRUE(info.opened);
        EXPECT_GE(info.seconds, 2.0) << c.seconds;
    }
}

}  // namespace
}  // namespace brenvik
