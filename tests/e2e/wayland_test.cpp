// A Wayland session: weston's headless backend with XWayland for its X clients. The screen of
// such a session cannot be captured through X11, and a recording says so instead of recording
// black pictures.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "e2e/app_support.hpp"
#include "support/background_process.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace brenvik {
namespace {

using namespace std::chrono_literals;
using testing_support::eventually;
using testing_support::TempDir;

// weston on the pixman renderer, which needs no GPU; its X display (":N") is read from its log
// once XWayland listens.
class HeadlessWeston {
  public:
    HeadlessWeston() {
        // The XDG rules want a runtime directory that only its owner can access; replacing the
        // permissions drops whatever group and other bits the directory had.
        std::filesystem::permissions(runtime_.path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace);
        // Going through env gives the runtime directory to weston alone and leaves the test
        // process's environment as it was. An idle time of 0 keeps weston from going idle during a
        // long test.
        weston_ = std::make_unique<testing_support::BackgroundProcess>(std::vector<std::string>{
            "env", "XDG_RUNTIME_DIR=" + runtime_.str(), "weston", "--backend=headless-backend.so",
            "--use-pixman", "--xwayland", "--socket=wayland-test", "--width=1280", "--height=720",
            "--idle-time=0", "--log=" + log_path()});
        const std::regex listening("xserver listening on display (:[0-9]+)");
        // Each poll reads the whole log again, since the line may not be there yet or only partly
        // written. The outcome is not checked here: if the wait runs out, display_ stays empty,
        // which is why each test asserts on it first and prints the log.
        eventually([&] {
            std::smatch m;
            const std::string text = log();
            if (!std::regex_search(text, m, listening)) return false;
            display_ = m[1];
            return true;
        });
    }

    const std::string& display() const { return display_; }
    // This is the socket's full path. Wayland clients accept an absolute WAYLAND_DISPLAY and then
    // need no matching XDG_RUNTIME_DIR.
    std::string wayland_display() const { return runtime_.file("wayland-test"); }
    std::string log() const {
        std::ifstream in(log_path());
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

  private:
    std::string log_path() const { return logs_.file("weston.log"); }

    TempDir runtime_;
    TempDir logs_;
    // Declared after the two directories, so it is destroyed before them and they outlive the
    // process object that uses them.
    std::unique_ptr<testing_support::BackgroundProcess> weston_;
    std::string display_;
};

// Starts with a blank because both tests append it directly to the display's name.
const std::string NOT_CAPTURABLE =
    " is XWayland in a Wayland session, whose screen X11 cannot capture";

TEST(Wayland, ClipModeFailsWithTheReasonInsteadOfSavingBlackPictures) {
    HeadlessWeston weston;
    ASSERT_FALSE(weston.display().empty()) << weston.log();
    TempDir home;
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the program is started with its path.
    std::ofstream(home.file("config.toml"))
        << "[output]\ndir = \"" << home.file("clips") << "\"\n[video]\nfps = 30\n";
    auto r = testing_support::run_process(
        {testing_support::program_path(), "--clip", "5", home.file("config.toml")},
        {{"XDG_CONFIG_HOME", home.file("cfg")},
         {"DISPLAY", weston.display()},
         {"WAYLAND_DISPLAY", weston.wayland_display()}},
        home.str());
    EXPECT_EQ(r.exit_status, 1) << r.err;
    EXPECT_NE(r.err.find("Error: the X display " + weston.display() + NOT_CAPTURABLE + "\n"),
              std::string::npos)
        << r.err;
    // The failure has to come before the output directory is made, so not even an empty folder may
    // remain.
    EXPECT_FALSE(std::filesystem::exists(home.file("clips")));
}

TEST(Wayland, TheTrayApplicationReportsTheFailedStartOnce) {
    HeadlessWeston weston;
    ASSERT_FALSE(weston.display().empty()) << weston.log();
    // Declared before the application, so the session is still there when the application is torn
    // down.
    testing_support::DesktopSession session;
    testing_support::RunningApp app(
        {}, {{"DISPLAY", weston.display()}, {"WAYLAND_DISPLAY", weston.wayland_display()}});
    const std::string failure =
        "recording could not be started: the X display " + weston.display() + NOT_CAPTURABLE;
    // Log line and toast are each awaited first, so that the fixed sleep below starts after the
    // first failure has been fully reported.
    ASSERT_TRUE(eventually([&] { return app.count_in_log(failure) == 1; })) << app.log();
    ASSERT_TRUE(eventually([&] {
        return session.count_toasts("Recording could not be started") == 1;
    })) << app.log();
    // The retry 5 s later fails the same way, quietly.
    std::this_thread::sleep_for(7s);
    EXPECT_TRUE(app.running());
    // The same counts as before the sleep show that the retry added neither a log line nor a
    // toast, while the application kept running.
    EXPECT_EQ(app.count_in_log(failure), 1u) << app.log();
    EXPECT_EQ(session.count_toasts("Recording could not be started"), 1u);
    EXPECT_EQ(app.count_in_log("recording screen"), 0u) << app.log();
    EXPECT_TRUE(app.clips().empty());
}

}  // namespace
}  // namespace brenvik
