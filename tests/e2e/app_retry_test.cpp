// A recording that cannot start is retried 5, 10 and 20 s apart, on the real schedule. The
// configured encoder family needs the CUDA driver, which FFmpeg loads on every attempt; an empty
// stand-in for it in a folder of the test's own fails each load, and watching that folder shows
// when each attempt ran.

#include <poll.h>
#include <sys/inotify.h>

#include <gtest/gtest.h>

#include <fstream>

#include "e2e/app_support.hpp"

namespace brenvik {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing_support::DesktopSession;
using testing_support::RunningApp;
using testing_support::TempDir;

TEST(AppRetry, FailedStartsAreRetriedFiveTenAndTwentySecondsApart) {
    TempDir libs;
    std::ofstream(libs.file("libcuda.so.1")).flush();
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, libs.str().c_str(), IN_OPEN), 0);

    DesktopSession session;
    RunningApp app(
        [](std::string text) { return set_config_entry(text, "video", "encoder", "\"nvenc\""); },
        {{"LD_LIBRARY_PATH", libs.str()}});

    // The start of each burst of loads is one attempt.
    std::vector<Clock::time_point> attempts;
    Clock::time_point last_open{};
    const auto deadline = Clock::now() + 60s;
    while (attempts.size() < 4 && Clock::now() < deadline) {
        pollfd fd{watch, POLLIN, 0};
        if (::poll(&fd, 1, 200) <= 0) continue;
        alignas(inotify_event) char buffer[4096];
        while (::read(watch, buffer, sizeof buffer) > 0) {
            const auto now = Clock::now();
            if (attempts.empty() || now - last_open > 2s) attempts.push_back(now);
            last_open = now;
        }
    }
    ::close(watch);
    ASSERT_EQ(attempts.size(), 4u) << app.log();
    const double expected[] = {5, 10, 20};
    for (size_t i = 0; i < 3; ++i) {
        const double gap = std::chrono::duration<double>(attempts[i + 1] - attempts[i]).count();
        // The retry is due after the delay and is taken by the next once-a-second tick.
        EXPECT_GE(gap, expected[i] - 0.5) << i;
        EXPECT_LE(gap, expected[i] + 1.5) << i;
    }
    EXPECT_EQ(session.count_toasts("Recording could not be started"), 1u);
    EXPECT_EQ(app.count_in_log("recording could not be started: "), 1u) << app.log();
}

}  // namespace
}  // namespace brenvik
