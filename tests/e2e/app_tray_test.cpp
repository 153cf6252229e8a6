// The tray application as a whole: its icon and menu on the bus, its toasts, its configuration
// file, and a second instance.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <X11/keysym.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include "e2e/app_support.hpp"

namespace brenvik {
namespace {

using namespace std::chrono_literals;
using testing_support::DesktopSession;
using testing_support::eventually;
using testing_support::RunningApp;

// Every start attempt logs either its summary ("recording ... fps, ...") or its failure.
size_t start_attempts(const RunningApp& app) {
    // The sum counts an attempt whether or not an encoder opens on this machine, so tests compare
    // it before and after a change instead of expecting one outcome.
    return app.count_in_log(" fps, ") + app.count_in_log("recording could not be started");
}

// Joins the labels of the submenu's items whose toggle-state is "1" with commas, in menu order, so
// two checked items give "A,B". A submenu with nothing checked gives an empty string and a missing
// one gives "<no Frame rate>", which keeps the two cases apart in a failed comparison.
std::string checked_items(const testing_support::LayoutNode& root, const std::string& submenu) {
    for (const auto& child : root.children) {
        auto label = child.props.find("label");
        // Entries without a label are passed over here, since looking one up with at() would
        // throw. The first entry with the wanted label decides the result.
        if (label == child.props.end() || label->second != submenu) continue;
        std::string out;
        for (const auto& item : child.children) {
            auto state = item.props.find("toggle-state");
            if (state != item.props.end() && state->second == "1")
                out += (out.empty() ? "" : ",") + item.props.at("label");
        }
        return out;
    }
    return "<no " + submenu + ">";
}

TEST(AppTray, SecondInstanceLeavesTheFirstAloneAndQuitEndsIt) {
    DesktopSession session;
    RunningApp app;
    // The application runs as its own process, so its state is polled. Nothing can be clicked
    // before the icon is registered.
    ASSERT_TRUE(eventually([&] { return !session.item_service().empty(); }))
        << "the icon never registered";
    // The file is read only after the first start attempt, so that a write during startup is not
    // taken for one by the second instance.
    ASSERT_TRUE(eventually([&] { return start_attempts(app) >= 1; })) << app.log();
    const std::string config_before = app.read(app.config_path());
    const auto time_before = std::filesystem::last_write_time(app.config_path());

    // The result carries an exit status, so the second instance has ended before the checks below
    // look at the log and the file.
    auto second = app.run_again();
    EXPECT_EQ(second.exit_status, 0) << second.err;
    EXPECT_EQ(app.count_in_log("brenvik is already running"), 1u) << app.log();
    EXPECT_EQ(app.read(app.config_path()), config_before);
    // Equal text alone would also pass if the file had been rewritten with the same content, so
    // the write time is compared as well.
    EXPECT_EQ(std::filesystem::last_write_time(app.config_path()), time_before);
    EXPECT_TRUE(app.running());

    // Quit is chosen in the menu of the first instance, which also shows that its menu still
    // answers after the second one has gone.
    session.click({"Quit"});
    EXPECT_EQ(app.wait_exit(30s), 0) << app.log();
}

TEST(AppTray, MenuEditsTheFileInPlaceAndABrokenFileKeepsTheSettings) {
    DesktopSession session;
    RunningApp app;
    ASSERT_TRUE(eventually([&] { return !session.item_service().empty(); }));
    // The first reload has run once the menu shows the configuration.
    ASSERT_TRUE(
        eventually([&] { return checked_items(session.menu_layout(), "Frame rate") == "60 fps"; }));
    // The test display's one monitor, primary and selected.
    const std::string monitor = checked_items(session.menu_layout(), "Monitor");
    // Only the end of the label is compared, which leaves the monitor's name open. A comma between
    // two checked monitors would not be noticed here.
    EXPECT_TRUE(monitor.ends_with(" (1920x1080, primary)")) << monitor;
    const std::string original = app.read(app.config_path());
    // The later checks are relative to this count: with one attempt so far, the new frame rate
    // must bring it to two.
    const size_t attempts = start_attempts(app);

    session.click({"Frame rate", "30 fps"});
    // The expected file is the original text with this one entry changed. Comparing the whole file
    // then shows that the rest of it is kept byte for byte.
    const std::string expected = set_config_entry(original, "video", "fps", "30");
    // If the entry were already 30, the comparison below would hold before the click had any
    // effect.
    ASSERT_NE(expected, original);
    EXPECT_TRUE(eventually([&] { return app.read(app.config_path()) == expected; }))
        << app.read(app.config_path());
    EXPECT_TRUE(
        eventually([&] { return checked_items(session.menu_layout(), "Frame rate") == "30 fps"; }));
    // Equality, not "at least", is asked for here: one changed setting leads to one new start.
    EXPECT_TRUE(eventually([&] { return start_attempts(app) == attempts + 1; })) << app.log();

    // A syntax error: reported once, and the settings in use stay.
    app.write_config(expected + "[video\n");
    // Title and body must match in the same toast, so two different toasts cannot satisfy the
    // check together.
    EXPECT_TRUE(eventually([&] {
        for (const auto& t : session.toasts())
            if (t.summary == "The configuration file contains an error" &&
                t.body == "The previous settings remain in use.")
                return true;
        return false;
    })) << app.log();
    // The toast and the log line are awaited separately, so the test does not depend on which of
    // them comes first.
    EXPECT_TRUE(eventually([&] { return app.count_in_log("configuration not applied: ") == 1; }));
    // The broken file still holds fps 30 ahead of the bad line, and the menu must go on showing
    // that value.
    EXPECT_EQ(checked_items(session.menu_layout(), "Frame rate"), "30 fps");
    // The broken file must not restart the recording, so the count stays where the frame rate
    // change left it.
    EXPECT_EQ(start_attempts(app), attempts + 1);
    EXPECT_TRUE(app.running());

    session.click({"Quit"});
    EXPECT_EQ(app.wait_exit(30s), 0);
    // Counted after the exit, so a repeated toast at any time up to the end would show up.
    EXPECT_EQ(session.count_toasts("The configuration file contains an error"), 1u);
}

// Runs xdotool with these arguments and waits for it to end. A failed assertion returns from this
// helper only: the test is marked as failed but goes on with its next line.
void xdotool(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto r = testing_support::run_process(argv);
    ASSERT_EQ(r.exit_status, 0) << r.err;
}

TEST(AppTray, WithoutARecordingTheIconIsGreyAndSavesAreRefused) {
    DesktopSession session;
    // No encoder of this family opens here, so recording cannot start.
    RunningApp app(
        [](std::string text) { return set_config_entry(text, "video", "encoder", "\"nvenc\""); });
    ASSERT_TRUE(eventually([&] { return !session.item_service().empty(); }));
    // Waiting for the toast makes sure the failed start is over before the icon and the tooltip
    // are read.
    ASSERT_TRUE(eventually([&] {
        return session.count_toasts("Recording could not be started") == 1;
    })) << app.log();
    EXPECT_EQ(app.count_in_log("recording could not be started: "), 1u);
    EXPECT_EQ(session.icon_centre_red(), 0x80);
    const std::string tooltip = session.tooltip();
    // The memory figure differs from run to run, so only the text around it is fixed.
    EXPECT_TRUE(tooltip.starts_with("brenvik: not recording\nMemory: ")) << tooltip;
    EXPECT_TRUE(tooltip.ends_with(" MB")) << tooltip;
    // The line about the video buffer must be absent as long as nothing is recorded.
    EXPECT_EQ(tooltip.find("Video buffer"), std::string::npos);

    xdotool({"key", "alt+F10"});
    // The refusal of the hotkey is awaited before the menu is clicked. The count going from 1 to 2
    // then shows that each of the two ways was answered.
    ASSERT_TRUE(eventually([&] { return session.count_toasts("The clip was not saved") == 1; }))
        << app.log();
    session.click({"Save clip"});
    ASSERT_TRUE(eventually([&] { return session.count_toasts("The clip was not saved") == 2; }));
    for (const auto& t : session.toasts())
        if (t.summary == "The clip was not saved") {
            EXPECT_EQ(t.body, "Recording is not running.");
        }
    // One line comes from the hotkey and one from the menu, so both ways are logged alike.
    EXPECT_EQ(app.count_in_log("no clip saved: recording is not running"), 2u);
    EXPECT_TRUE(app.clips().empty());

    session.click({"Quit"});
    EXPECT_EQ(app.wait_exit(30s), 0);
    // One toast for the whole series of failed starts.
    EXPECT_EQ(session.count_toasts("Recording could not be started"), 1u);
}

// Holds Alt+F10 on the root window the way another program would.
class OtherProgramsGrab {
  public:
    // Looks up the key, grabs it and waits for the server's answer, so the grab is in force once
    // the object exists. The checks are EXPECT because gtest's fatal assertions cannot be used in
    // a constructor.
    OtherProgramsGrab() {
        c_ = xcb_connect(nullptr, nullptr);
        EXPECT_FALSE(xcb_connection_has_error(c_)) << "no test display";
        // Keycodes depend on the keyboard mapping of the display, so the code for F10 is looked
        // up. The lookup returns a list, of which the first entry is used.
        xcb_key_symbols_t* syms = xcb_key_symbols_alloc(c_);
        xcb_keycode_t* f10 = xcb_key_symbols_get_keycode(syms, XK_F10);
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
        // A grab request is only queued when it is made. Checking it sends it and waits for the
        // outcome, where null means success.
        auto* error =
            xcb_request_check(c_, xcb_grab_key_checked(c_, 1, root, XCB_MOD_MASK_1, f10[0],
                                                       XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        EXPECT_EQ(error, nullptr);
        // xcb hands out the error and the keycode list as malloc memory for the caller to free.
        // Freeing a null error does nothing.
        std::free(error);
        std::free(f10);
        xcb_key_symbols_free(syms);
    }
    // The X server drops a client's grabs when its connection closes, so no separate ungrab is
    // needed.
    ~OtherProgramsGrab() { xcb_disconnect(c_); }

  private:
    xcb_connection_t* c_ = nullptr;
};

TEST(AppTray, HotkeysThatCannotBeUsedAreReportedAndTheOtherOneStillWorks) {
    DesktopSession session;
    // Declared before the application so that Alt+F10 is taken before it starts. Destruction runs
    // in reverse order, so the key stays taken until the application object is gone.
    OtherProgramsGrab grab;
    RunningApp app([](std::string text) {
        // With this encoder recording cannot start, so a hotkey that works shows itself by a "not
        // saved" toast and leaves no clip behind.
        text = set_config_entry(text, "video", "encoder", "\"nvenc\"");
        text = set_config_entry(text, "hotkeys", "save", "\"Alt+Plus\"");
        // The spaces and the mixed case are deliberate: this spelling has to be accepted as
        // Ctrl+Shift+S.
        return set_config_entry(text, "hotkeys", "save_short", "\" ctrl + Shift + s \"");
    });
    ASSERT_TRUE(eventually([&] {
        return session.count_toasts("The hotkey Alt+Plus cannot be used") == 1;
    })) << app.log();
    EXPECT_EQ(app.count_in_log("hotkey \"Alt+Plus\" is not valid"), 1u) << app.log();
    for (const auto& t : session.toasts())
        if (t.summary.starts_with("The hotkey")) {
            EXPECT_EQ(t.body, "Set another one in the configuration.");
        }

    // The invalid save key must not keep the short-clip key from being registered.
    xdotool({"key", "ctrl+shift+s"});
    ASSERT_TRUE(eventually([&] { return session.count_toasts("The clip was not saved") == 1; }))
        << app.log();

    // Taken by another program: reported with the reason; the short-clip key is registered again.
    const std::string text = app.read(app.config_path());
    app.write_config(set_config_entry(text, "hotkeys", "save", "\"Alt+F10\""));
    ASSERT_TRUE(eventually([&] {
        return session.count_toasts("The hotkey Alt+F10 cannot be used") == 1;
    })) << app.log();
    // The text ends at the last colon, which leaves the details that follow it in the log open.
    EXPECT_EQ(app.count_in_log("hotkey Alt+F10 is not available: HotKey already registered: "), 1u)
        << app.log();
    xdotool({"key", "ctrl+shift+s"});
    ASSERT_TRUE(eventually([&] { return session.count_toasts("The clip was not saved") == 2; }));

    // A blank text registers nothing and says nothing.
    app.write_config(set_config_entry(app.read(app.config_path()), "hotkeys", "save", "\" \""));
    // This test rewrites the file twice, so the second such line belongs to the blank text.
    ASSERT_TRUE(
        eventually([&] { return app.count_in_log("the configuration file has changed") == 2; }));
    xdotool({"key", "ctrl+shift+s"});
    ASSERT_TRUE(eventually([&] { return session.count_toasts("The clip was not saved") == 3; }));
    size_t hotkey_toasts = 0;
    for (const auto& t : session.toasts()) hotkey_toasts += t.summary.starts_with("The hotkey");
    // The two are Alt+Plus and Alt+F10; a third would have come from the blank text.
    EXPECT_EQ(hotkey_toasts, 2u);
    // The search is for the lower-case word, so "HotKey" inside the second message does not match.
    EXPECT_EQ(app.count_in_log("hotkey"), 2u) << app.log();

    session.click({"Quit"});
    EXPECT_EQ(app.wait_exit(30s), 0);
}

TEST(AppTray, ControlCharactersInAHotkeyTextAreShownAsEscapes) {
    DesktopSession session;
    // A raw NUL went into the log and cut the toast's title there.
    RunningApp app([](std::string text) {
        // The doubled backslash puts the escape itself into the file as plain characters. The NUL
        // comes into being only when the application parses the text.
        return set_config_entry(text, "hotkeys", "save", "\"Alt+\\u0000F10\"");
    });
    EXPECT_TRUE(eventually([&] {
        return session.count_toasts("The hotkey Alt+\\u{0}F10 cannot be used") == 1;
    })) << app.log();
    // The line break is part of the searched text, so the message must reach the end of its line
    // with nothing cut off or added.
    EXPECT_EQ(app.count_in_log("[WARN] hotkey \"Alt+\\u{0}F10\" is not valid\n"), 1u) << app.log();
    EXPECT_EQ(app.log().find('\0'), std::string::npos);

    session.click({"Quit"});
    EXPECT_EQ(app.wait_exit(30s), 0);
}

TEST(AppTray, TheLogFollowsAConfigurationFolderMadeAgain) {
    DesktopSession session;
    RunningApp app;
    ASSERT_TRUE(eventually([&] { return !session.item_service().empty(); }));
    // This counts successful starts only, because the clip saved later needs a running recording.
    ASSERT_TRUE(eventually([&] { return app.count_in_log(" fps, ") == 1; })) << app.log();

    std::filesystem::remove_all(app.config_dir());
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(app.config_path()); }));
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(app.log_path()); }));
    // The click waits until the log exists again, so the line about the saved clip is written
    // after the folder was removed.
    session.click({"Save clip"});
    EXPECT_TRUE(eventually([&] { return app.count_in_log("[INFO] saved ") == 1; })) << app.log();

    session.click({"Quit"});
    EXPECT_EQ(app.wait_exit(30s), 0);
}

TEST(AppTray, AnOpenerThatFailsIsLogged) {
    testing_support::TempDir bin;
    const std::string opener = bin.file("xdg-open");
    // The stream is a temporary and closes at the end of this statement, so the script is complete
    // before anything runs it. Its interpreter has an absolute path and exit is built into the
    // shell, so it works with the reduced PATH.
    std::ofstream(opener) << "#!/bin/sh\nexit 3\n";
    ::chmod(opener.c_str(), 0755);
    DesktopSession session;
    // Nothing but the opener on the path.
    RunningApp app({}, {{"PATH", bin.str()}});
    ASSERT_TRUE(eventually([&] { return !session.item_service().empty(); }));

    session.click({"Open clip folder"});
    EXPECT_TRUE(eventually([&] {
        return app.count_in_log("[WARN] xdg-open could not open " + app.clip_dir() +
                                ": it ended with exit status 3\n") == 1;
    })) << app.log();

    // Without the script no xdg-open is left on the PATH, so the next click meets a failed start
    // instead of a bad exit status.
    std::filesystem::remove(opener);
    session.click({"Open configuration"});
    EXPECT_TRUE(eventually([&] {
        return app.count_in_log("[WARN] " + app.config_path() +
                                " could not be opened: xdg-open could not be started: No such "
                                "file or directory (os error 2)\n") == 1;
    })) << app.log();
    // Both failures go to the log only.
    EXPECT_TRUE(session.toasts().empty());

    session.click({"Quit"});
    EXPECT_EQ(app.wait_exit(30s), 0);
}

}  // namespace
}  // namespace brenvik
