/*
 * Checks that SIGTERM, SIGINT and SIGHUP each end a StopRequests wait, that the stop then stays in
 * force for later waits, and that the request is logged once.
 */
#include "platform/stop_requests.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <thread>

#include "support/memory_sink.hpp"

namespace brenvik::platform {
namespace {

using namespace std::chrono_literals;

TEST(StopRequests, ASignalEndsTheWaitForGood) {
    struct Case {
        int signal;
        std::optional<std::chrono::milliseconds> timeout;
        const char* line;
    };
    const Case cases[] = {
        {SIGTERM, std::nullopt, "asked to end by SIGTERM"},
        {SIGINT, std::chrono::milliseconds::max(), "asked to end by SIGINT"},  // no overflow
        {SIGHUP, 60s, "asked to end by SIGHUP"},
    };
    for (const auto& c : cases) {
        auto* sink = testing_support::install_memory_sink();
        auto stop = StopRequests::listen();
        EXPECT_FALSE(stop->wait(10ms));
        EXPECT_FALSE(stop->wait(0ms));
        // Taken here because pthread_self inside the lambda would name the sender; the signal has
        // to interrupt the thread that waits.
        const pthread_t waiter = ::pthread_self();
        std::thread sender([&] {
            std::this_thread::sleep_for(50ms);
            ::pthread_kill(waiter, c.signal);
        });
        EXPECT_TRUE(stop->wait(c.timeout)) << c.line;
        sender.join();
        // No second signal is sent, so a zero timeout returns true only if the first request is
        // remembered.
        EXPECT_TRUE(stop->wait(0ms));
        const auto lines = sink->lines();
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [&](const std::string& l) {
                                    return testing_support::message_of(l) == c.line;
                                }),
                  1);
    }
}

}  // namespace
}  // namespace brenvik::platform
