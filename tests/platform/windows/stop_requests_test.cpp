// The system's requests to end for a main thread without a message loop (`--clip`).

#include "platform/stop_requests.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "platform/windows/child_process.hpp"
#include "platform/windows/end_support.hpp"
#include "support/memory_sink.hpp"

namespace brenvik::platform {
namespace {

using namespace std::chrono_literals;

TEST(WindowsStopRequests, TheEndOfTheSessionEndsTheWaitForGood) {
    // The longest timeout must not overflow the deadline.
    for (const auto timeout : {std::optional<std::chrono::milliseconds>(),
                               std::optional(std::chrono::milliseconds::max()),
                               std::optional<std::chrono::milliseconds>(60s)}) {
        auto* sink = testing_support::install_memory_sink();
        auto stop = StopRequests::listen();
        EXPECT_FALSE(stop->wait(10ms));
        EXPECT_FALSE(stop->wait(0ms));
        {
            testing_support::SessionEnd end(TRUE, ENDSESSION_LOGOFF);
            EXPECT_TRUE(stop->wait(timeout));
            EXPECT_TRUE(stop->wait(0ms));
            // Answered only once the listener is gone: the clip is saved before the session ends.
            std::this_thread::sleep_for(100ms);
            EXPECT_FALSE(end.answered());
            stop.reset();
        }
        const auto lines = sink->lines();
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [](const std::string& l) {
                                    return testing_support::message_of(l) ==
                                           "asked to end by the sign-out";
                                }),
                  1);
    }
}

const bool console_role = testing_support::add_child_role("stop-console", [](std::string_view) {
    auto stop = StopRequests::listen();
    if (!GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) return 3;
    return stop->wait(10s) ? 0 : 1;
});

TEST(WindowsStopRequests, CtrlCEndsTheWait) {
    EXPECT_EQ(testing_support::run_child("stop-console", CREATE_NO_WINDOW), 0u);
}

}  // namespace
}  // namespace brenvik::platform
