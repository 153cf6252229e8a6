// The tray application as brenvik.exe under Wine: it starts, cannot record (Wine has no screen
// capture and no hardware encoder), reports that once with the toast that Wine cannot show, and
// retries on the Part's schedule; a second instance exits at once; WM_QUIT ends it with status 0.

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "config/text.hpp"
#include "e2e/windows/windows_program.hpp"
#include "platform/windows/wide.hpp"

namespace brenvik {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing_support::ChildProcess;
using testing_support::EnvChanges;
using testing_support::eventually;
using testing_support::ProgramFolder;
using testing_support::run_program;
using testing_support::WINE_ADAPTER;

const std::string START_FAILURE = "[ERROR] recording could not be started: " + WINE_ADAPTER +
                                  ": no usable hardware encoder, tried ";

// Wine traces each Direct3D 11 device it makes; every start attempt makes one for the adapter.
EnvChanges traced(EnvChanges env) {
    env["WINEDEBUG"] = "-all,trace+d3d11";
    return env;
}

// The times at which Wine's debug output showed a device being made, in bursts: the first line
// of each burst is one attempt. The output reaches the file that wine_debug_output.sh names.
class AttemptWatch {
  public:
    AttemptWatch() {
        std::string linux_path =
            platform::windows::environment_variable(L"BRENVIK_WINE_DEBUG_OUTPUT");
        std::replace(linux_path.begin(), linux_path.end(), '/', '\\');
        path_ = linux_path.empty() ? std::string() : "Z:" + linux_path;
    }
    bool has_output() const { return !path_.empty(); }
    // Reads what arrived since the last call.
    void poll() {
        const std::string text = testing_support::read_file(path_);
        const size_t end = text.rfind('\n');
        if (end == std::string::npos || end < read_) return;
        const auto now = Clock::now();
        std::istringstream in(text.substr(read_, end - read_));
        for (std::string line; std::getline(in, line);) {
            if (line.find("trace:d3d11:D3D11CoreCreateDevice") == std::string::npos) continue;
            if (attempts_.empty() || now - last_ > 2s) attempts_.push_back(now);
            last_ = now;
        }
        read_ = end + 1;
    }
    const std::vector<Clock::time_point>& attempts() const { return attempts_; }

  private:
    std::string path_;
    size_t read_ = 0;
    Clock::time_point last_{};
    std::vector<Clock::time_point> attempts_;
};

std::optional<std::wstring> registry_text(const wchar_t* key, const wchar_t* name) {
    wchar_t data[256];
    DWORD size = sizeof data;
    if (RegGetValueW(HKEY_CURRENT_USER, key, name, RRF_RT_REG_SZ, nullptr, data, &size) !=
        ERROR_SUCCESS) {
        return std::nullopt;
    }
    return std::wstring(data);
}

TEST(WindowsApp, FailedStartIsToastedOnceAndRetriedFiveAndTenSecondsApart) {
    NEEDS_WINE();
    ProgramFolder folder;
    AttemptWatch watch;
    ASSERT_TRUE(watch.has_output()) << "run through wine_debug_output.sh";
    // A file written at the start would be reloaded two ticks later, beginning a new series.
    std::filesystem::create_directories(fs_path(folder.config_dir()));
    testing_support::write_file(folder.config(), DEFAULT_CONFIG_TEXT);
    ChildProcess app({testing_support::program_path()}, traced(folder.env()),
                     folder.app_data.str());
    const auto deadline = Clock::now() + 60s;
    while (watch.attempts().size() < 3 && Clock::now() < deadline) {
        std::this_thread::sleep_for(100ms);
        watch.poll();
    }
    const auto& attempts = watch.attempts();
    ASSERT_EQ(attempts.size(), 3u) << folder.log_text();
    const double expected[] = {5, 10};
    for (size_t i = 0; i < 2; ++i) {
        const double gap = std::chrono::duration<double>(attempts[i + 1] - attempts[i]).count();
        // The retry is due after the delay and is taken by the next once-a-second tick.
        EXPECT_GE(gap, expected[i] - 0.5) << i;
        EXPECT_LE(gap, expected[i] + 1.5) << i;
    }

    // A series logs its text once and toasts once; the toast fails under Wine and is logged.
    EXPECT_EQ(folder.count_in_log(START_FAILURE), 1u) << folder.log_text();
    EXPECT_EQ(folder.count_in_log("[WARN] notification: "), 1u) << folder.log_text();
    EXPECT_EQ(folder.count_in_log("[ERROR] "), 1u) << folder.log_text();
    // The toasts' display name is written; the Run value follows the configuration (off).
    EXPECT_EQ(registry_text(L"Software\\Classes\\AppUserModelId\\brenvik", L"DisplayName"),
              L"brenvik");
    EXPECT_EQ(registry_text(L"Software\\Microsoft\\Windows\\CurrentVersion\\Run", L"brenvik"),
              std::nullopt);

    ASSERT_TRUE(app.post_quit());
    EXPECT_EQ(app.wait(30s), 0) << folder.log_text();
}

TEST(WindowsApp, ASecondInstanceExitsAtOnceWhileTheFirstRuns) {
    NEEDS_WINE();
    ProgramFolder first_folder;
    ChildProcess first({testing_support::program_path()}, first_folder.env(),
                       first_folder.app_data.str());
    ASSERT_TRUE(eventually([&] { return first_folder.count_in_log(START_FAILURE) == 1; }, 60s))
        << first_folder.log_text();

    ProgramFolder second_folder;
    ChildProcess second({testing_support::program_path()}, second_folder.env(),
                        second_folder.app_data.str());
    EXPECT_EQ(second.wait(60s), 0) << second.err();
    const auto lines = second_folder.log();
    EXPECT_EQ(lines, std::vector<std::string>{"[INFO] brenvik is already running"});
    EXPECT_FALSE(std::filesystem::exists(second_folder.config()))
        << "the second instance touches no configuration";

    // The first goes on undisturbed and ends normally.
    EXPECT_EQ(first.wait(0ms), std::nullopt);
    ASSERT_TRUE(first.post_quit());
    EXPECT_EQ(first.wait(30s), 0) << first_folder.log_text();

    // With the first gone the mutex is free again.
    ProgramFolder third_folder;
    ChildProcess third({testing_support::program_path()}, third_folder.env(),
                       third_folder.app_data.str());
    EXPECT_TRUE(eventually([&] { return third_folder.count_in_log(START_FAILURE) == 1; }, 60s))
        << third_folder.log_text();
    ASSERT_TRUE(third.post_quit());
    EXPECT_EQ(third.wait(30s), 0);
}

}  // namespace
}  // namespace brenvik
