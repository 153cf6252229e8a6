// The tray application on a private X server that changes under it: a screen mode that shrinks
// or grows, and a server that is restarted.

#include <gtest/gtest.h>

#include "e2e/app_support.hpp"
#include "e2e/video_media.hpp"
#include "support/x_server.hpp"

namespace brenvik {
namespace {

using namespace std::chrono_literals;
using testing_support::DesktopSession;
using testing_support::eventually;
using testing_support::PrivateXServer;
using testing_support::RunningApp;

size_t saved_clips(DesktopSession& session) {
    size_t n = 0;
    // Adds a bool, so each matching toast counts as 1. Other toasts, such as those about errors,
    // are not counted.
    for (const auto& t : session.toasts()) n += t.summary.starts_with("Clip saved (");
    return n;
}

// Two mode changes in one run: down to 1280x720, where a clip is saved and decoded, and back up to
// 1920x1080.
TEST(AppDisplay, RecordingStartsAgainAtTheSizeOfAScreenThatShrinksOrGrows) {
    PrivateXServer x(testing_support::full_hd_screen());
    ASSERT_FALSE(x.display().empty()) << "no private X server";
    // The smaller mode has to be known to the server before xrandr can switch to it below.
    ASSERT_TRUE(x.add_mode_1280x720());
    DesktopSession session;
    RunningApp app([](std::string text) { return set_config_entry(text, "video", "fps", "30"); },
                   {{"DISPLAY", x.display()}});
    // The size must appear twice, as the screen and as the recording, so a recording scaled to
    // another size does not count. The comma ends the second size.
    const auto recording_at = [&](const std::string& size) {
        return app.count_in_log("recording screen " + size + " at " + size + ", ");
    };
    ASSERT_TRUE(eventually([&] { return recording_at("1920x1080") == 1; })) << app.log();

    ASSERT_EQ(x.run({"xrandr", "--output", "screen", "--mode", "1280x720"}), 0);
    // Waits for the new recording before any key is pressed, otherwise the clip could still hold
    // the old size.
    ASSERT_TRUE(eventually([&] { return recording_at("1280x720") == 1; })) << app.log();
    EXPECT_EQ(app.count_in_log("video: the size of the monitor has changed, restarting"), 1u);
    // The clip holds the recording at the new size.
    std::this_thread::sleep_for(3s);
    ASSERT_EQ(x.run({"xdotool", "key", "alt+F10"}), 0);
    ASSERT_TRUE(eventually([&] { return saved_clips(session) == 1; })) << app.log();
    const auto clips = app.clips();
    ASSERT_EQ(clips.size(), 1u);
    const auto video = testing_support::decode_video(clips[0], {});
    EXPECT_EQ(video.width, 1280);
    EXPECT_EQ(video.height, 720);
    EXPECT_GE(video.pts.size(), 30u);

    ASSERT_EQ(x.run({"xrandr", "--output", "screen", "--mode", "1920x1080"}), 0);
    // The count is 2 because the start of the application already logged this size once.
    ASSERT_TRUE(eventually([&] { return recording_at("1920x1080") == 2; })) << app.log();
    EXPECT_EQ(app.count_in_log("video: the size of the monitor has changed, restarting"), 2u);
    EXPECT_EQ(app.count_in_log("[ERROR]"), 0u) << app.log();
    // Equal numbers mean that every toast was about a saved clip, so the restarts themselves
    // showed the user nothing.
    EXPECT_TRUE(session.toasts().size() == saved_clips(session)) << app.log();
}

TEST(AppDisplay, AfterTheXServerRestartsRecordingGoesOnAndTheHotkeysSaveClips) {
    PrivateXServer x(testing_support::full_hd_screen());
    ASSERT_FALSE(x.display().empty()) << "no private X server";
    DesktopSession session;
    RunningApp app([](std::string text) { return set_config_entry(text, "video", "fps", "30"); },
                   {{"DISPLAY", x.display()}});
    ASSERT_TRUE(eventually([&] { return !session.item_service().empty(); }));
    ASSERT_TRUE(eventually([&] { return session.icon_centre_red() == 0xE0; })) << app.log();

    x.stop();
    ASSERT_TRUE(eventually([&] { return session.icon_centre_red() == 0x80; })) << app.log();
    ASSERT_TRUE(x.start_again());
    // The hotkeys come back on their own, and with them the recording at the next tick, not on
    // the retry schedule of the outage's failures (the next retry after the first is 10 s away;
    // the outage's series would end only after a minute of recording).
    ASSERT_TRUE(eventually([&] {
        return app.count_in_log("connected to the X display again, 2 of 2 hotkeys registered") == 1;
    })) << app.log();
    ASSERT_TRUE(eventually([&] { return app.count_in_log("recording runs again") == 1; }, 10s))
        << app.log();
    EXPECT_EQ(session.icon_centre_red(), 0xE0) << app.log();
    const std::string log = app.log();
    EXPECT_LT(log.find("connected to the X display again"), log.find("recording runs again"))
        << log;
    std::this_thread::sleep_for(3s);
    ASSERT_EQ(x.run({"xdotool", "key", "alt+F10"}), 0);
    ASSERT_TRUE(eventually([&] { return saved_clips(session) == 1; })) << app.log();

    // A reload registers both again on the new connection.
    session.click({"Reload configuration"});
    std::this_thread::sleep_for(2s);
    ASSERT_EQ(x.run({"xdotool", "key", "alt+F9"}), 0);
    ASSERT_TRUE(eventually([&] { return saved_clips(session) == 2; })) << app.log();
    EXPECT_EQ(app.count_in_log("is not available"), 0u) << app.log();
    for (const auto& t : session.toasts()) EXPECT_FALSE(t.summary.starts_with("The hotkey"));
    EXPECT_EQ(app.clips().size(), 2u);
}

}  // namespace
}  // namespace brenvik
