// The tray application while it records: the red icon and its tooltip, clips saved from the
// hotkey and the menu, settings that restart the recording and settings that do not.

#include <gtest/gtest.h>

#include <cstdio>

#include "e2e/app_support.hpp"

namespace brenvik {
namespace {

using namespace std::chrono_literals;
using testing_support::clip_info;
using testing_support::ClipInfo;
using testing_support::DesktopSession;
using testing_support::eventually;
using testing_support::RunningApp;

void xdotool(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto r = testing_support::run_process(argv);
    ASSERT_EQ(r.exit_status, 0) << r.err;
}

std::vector<testing_support::Toast> saved_toasts(DesktopSession& session) {
    std::vector<testing_support::Toast> out;
    for (const auto& t : session.toasts())
        if (t.summary.starts_with("Clip saved (")) out.push_back(t);
    return out;
}

TEST(AppRecording, IconTooltipAndClipsFromTheHotkeyAndTheMenu) {
    DesktopSession session;
    RunningApp app([](std::string text) {
        return set_config_entry(text, "backlog", "short_clip_length", "5");
    });
    ASSERT_TRUE(eventually([&] { return !session.item_service().empty(); }));
    ASSERT_TRUE(eventually([&] { return session.icon_centre_red() == 0xE0; })) << app.log();
    EXPECT_TRUE(eventually([&] {
        const std::string t = session.tooltip();
        const std::string head = "brenvik: recording\nMemory: ";
        const std::string tail = " MB\nVideo buffer: up to 300 MB";
        if (!t.starts_with(head) || !t.ends_with(tail) || t.size() <= head.size() + tail.size())
            return false;
        const std::string mb = t.substr(head.size(), t.size() - head.size() - tail.size());
        return mb.find_first_not_of("0123456789") == std::string::npos;
    })) << session.tooltip();

    // Enough recording for a short clip that is clearly shorter than the whole one.
    ASSERT_TRUE(eventually([&] { return app.count_in_log(" fps, ") > 0; }));
    std::this_thread::sleep_for(12s);

    // Two presses at once: the second comes while the first clip is being written.
    xdotool({"key", "--delay", "0", "alt+F10", "alt+F10"});
    ASSERT_TRUE(eventually([&] { return saved_toasts(session).size() == 1; })) << app.log();
    session.click({"Save last 5 seconds"});
    ASSERT_TRUE(eventually([&] { return saved_toasts(session).size() == 2; })) << app.log();

    ASSERT_EQ(app.clips().size(), 2u);
    const auto toasts = saved_toasts(session);
    std::vector<ClipInfo> infos;
    for (size_t i = 0; i < 2; ++i) {
        unsigned seconds = 0, megabytes = 0;
        ASSERT_EQ(std::sscanf(toasts[i].summary.c_str(), "Clip saved (%u s, %u MB)", &seconds,
                              &megabytes),
                  2)
            << toasts[i].summary;
        EXPECT_EQ(toasts[i].summary, fmt::format("Clip saved ({} s, {} MB)", seconds, megabytes));
        // The body names the clip in the clip folder.
        const std::string path = app.clip_dir() + "/" + toasts[i].body;
        const ClipInfo info = clip_info(path);
        ASSERT_TRUE(info.opened) << path;
        const auto size = std::filesystem::file_size(path);
        EXPECT_EQ(uint64_t{megabytes}, std::max<uint64_t>((size + 524'288) >> 20, 1));
        EXPECT_EQ(info.video_streams, 1);
        EXPECT_EQ(info.audio_streams, 1);
        EXPECT_NEAR(seconds, info.seconds, 1.0);
        infos.push_back(info);
    }
    EXPECT_GE(infos[0].seconds, 10.0);
    // The short clip starts at the last keyframe before its window, so it may run a little long.
    EXPECT_GE(infos[1].seconds, 4.5);
    EXPECT_LE(infos[1].seconds, 8.0);

    session.click({"Quit"});
    EXPECT_EQ(app.wait_exit(30s), 0) << app.log();
    EXPECT_EQ(app.clips().size(), 2u);
}

TEST(AppRecording, OnlyRecordingSettingsRestart) {
    DesktopSession session;
    RunningApp app;
    ASSERT_TRUE(eventually([&] { return !session.item_service().empty(); }));
    ASSERT_TRUE(eventually([&] { return session.icon_centre_red() == 0xE0; })) << app.log();
    ASSERT_TRUE(eventually([&] { return app.count_in_log(", 60 fps, ") == 1; })) << app.log();

    // A setting that is read where it is used: no restart.
    const std::string original = app.read(app.config_path());
    app.write_config(set_config_entry(original, "notify", "volume", "40"));
    ASSERT_TRUE(
        eventually([&] { return app.count_in_log("the configuration file has changed") == 1; }));
    session.click({"Frame rate", "30 fps"});
    ASSERT_TRUE(eventually([&] { return app.count_in_log(", 30 fps, ") == 1; })) << app.log();
    EXPECT_EQ(app.count_in_log(", 60 fps, "), 1u) << app.log();
    const std::string text = app.read(app.config_path());
    EXPECT_EQ(text, set_config_entry(set_config_entry(original, "notify", "volume", "40"), "video",
                                     "fps", "30"));

    // A broken file leaves the recording running.
    app.write_config(text + "fps = \n");
    ASSERT_TRUE(eventually([&] { return app.count_in_log("configuration not applied: ") == 1; }));
    EXPECT_EQ(session.icon_centre_red(), 0xE0);
    EXPECT_EQ(app.count_in_log(" fps, "), 2u);

    session.click({"Quit"});
    EXPECT_EQ(app.wait_exit(30s), 0) << app.log();
}

TEST(AppRecording, AFirstStartDoesNotTakeItsOwnDefaultFileForAChange) {
    DesktopSession session;
    RunningApp app(RunningApp::NoConfigFile{});
    ASSERT_TRUE(eventually([&] { return !session.item_service().empty(); }));
    ASSERT_TRUE(eventually([&] { return session.icon_centre_red() == 0xE0; })) << app.log();
    ASSERT_TRUE(std::filesystem::exists(app.config_path()));
    std::this_thread::sleep_for(10s);
    EXPECT_EQ(app.count_in_log("the configuration file has changed"), 0u) << app.log();
    EXPECT_EQ(app.count_in_log(", 60 fps, "), 1u) << app.log();

    // An edit made afterwards is still taken.
    app.write_config(set_config_entry(app.read(app.config_path()), "video", "fps", "30"));
    ASSERT_TRUE(eventually([&] { return app.count_in_log(", 30 fps, ") == 1; })) << app.log();
    EXPECT_EQ(app.count_in_log("the configuration file has changed"), 1u) << app.log();

    session.click({"Quit"});
    EXPECT_EQ(app.wait_exit(30s), 0) << app.log();
}

}  // namespace
}  // namespace brenvik
