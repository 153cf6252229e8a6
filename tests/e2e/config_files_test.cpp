// Configuration paths that name no regular file, for the tray application and --clip: a pipe
// whose open waits for a writer, a device that never ends, a folder. Each is a read error like an
// unreadable file, and the program stays able to end.

#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "e2e/app_support.hpp"

namespace brenvik {
namespace {

using namespace std::chrono_literals;
using testing_support::DesktopSession;
using testing_support::eventually;
using testing_support::RunningApp;
using testing_support::TempDir;

struct Kind {
    const char* name;
    std::function<void(const std::string&)> make;
    std::string error;  // after the path and ": "
};

std::vector<Kind> kinds() {
    return {
        {"fifo", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
         "not a regular file (a named pipe)"},
        {"device", [](const std::string& p) { std::filesystem::create_symlink("/dev/zero", p); },
         "not a regular file (a character device)"},
        {"folder", [](const std::string& p) { std::filesystem::create_directory(p); },
         "Is a directory (os error 21)"},
    };
}

TEST(ConfigFiles, ClipModeReportsAPathThatIsNoRegularFileAndRecordsWithDefaults) {
    for (const auto& kind : kinds()) {
        TempDir dir;
        const std::string path = dir.file("config.toml");
        kind.make(path);
        RunningApp app({}, {}, {"--clip", "1", path});
        // It hung in the open of the pipe, or read the device until memory ran out.
        ASSERT_EQ(app.wait_exit(60s), 0) << kind.name << "\n" << app.log();
        EXPECT_EQ(app.count_in_log("[WARN] configuration: " + path + ": " + kind.error + "\n"), 1u)
            << app.log();
        EXPECT_EQ(app.count_in_log("[INFO] saved "), 1u) << app.log();
    }
}

TEST(ConfigFiles, TrayKeepsItsSettingsWhenTheFileBecomesNoRegularFileAndStillEnds) {
    for (const auto& kind : kinds()) {
        DesktopSession session;
        RunningApp app;
        ASSERT_TRUE(eventually([&] { return app.count_in_log(" fps, ") == 1; })) << app.log();

        std::filesystem::remove(app.config_path());
        kind.make(app.config_path());
        EXPECT_TRUE(eventually([&] {
            return app.count_in_log("[WARN] configuration not applied: " + app.config_path() +
                                    ": " + kind.error + "\n") == 1;
        })) << kind.name
            << "\n"
            << app.log();
        EXPECT_TRUE(eventually([&] {
            for (const auto& t : session.toasts())
                if (t.summary == "The configuration file contains an error" &&
                    t.body == "The previous settings remain in use.")
                    return true;
            return false;
        }));
        EXPECT_EQ(app.count_in_log(" fps, "), 1u) << "recording goes on as it was";

        // The main thread still runs its loop: a logout ends the program as Quit does.
        app.send_signal(SIGTERM);
        EXPECT_EQ(app.wait_exit(30s), 0) << kind.name << "\n" << app.log();
    }
}

TEST(ConfigFiles, TrayStartsWithDefaultsFromAPathThatIsNoRegularFile) {
    for (const auto& kind : kinds()) {
        TempDir dir;
        const std::string path = dir.file("config.toml");
        kind.make(path);
        DesktopSession session;
        RunningApp app({}, {}, {path});
        EXPECT_TRUE(eventually([&] {
            return app.count_in_log("[WARN] configuration not applied: " + path + ": " +
                                    kind.error + "\n") == 1;
        })) << kind.name
            << "\n"
            << app.log();
        EXPECT_TRUE(eventually([&] { return app.count_in_log(" fps, ") == 1; })) << app.log();
        app.send_signal(SIGTERM);
        EXPECT_EQ(app.wait_exit(30s), 0) << kind.name << "\n" << app.log();
    }
}

}  // namespace
}  // namespace brenvik
