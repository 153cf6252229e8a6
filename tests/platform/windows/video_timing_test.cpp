// The video thread's frame timer and priority on Windows. The timer's pacing is checked within
// loose bounds only: a shared machine delays wake-ups by more than any tight figure.

#include <gtest/gtest.h>

#include <windows.h>

#include <thread>

#include "clock/clock.hpp"
#include "platform/pacing.hpp"
#include "platform/threads.hpp"

namespace brenvik::platform {
namespace {

constexpr int64_t MS = TICKS_PER_SECOND / 1000;

TEST(WindowsFrameTimer, WakesAtEachDueTimeFromTheStart) {
    auto timer = create_frame_timer();
    ASSERT_TRUE(timer) << timer.error().chain();
    constexpr int64_t FPS = 100, TICKS = 30;
    const int64_t start = clock_now();
    int64_t late = 0;
    for (int64_t i = 1; i <= TICKS; ++i) {
        const int64_t due = start + i * TICKS_PER_SECOND / FPS;
        ASSERT_TRUE((*timer)->wait_until(due)) << i;
        const int64_t now = clock_now();
        // The timer and the performance counter are two clocks; they may disagree a little.
        EXPECT_GE(now, due - MS) << "tick " << i << " woke early";
        late += now > due ? now - due : 0;
    }
    // Due times come from the start, so lateness does not add up over the ticks.
    EXPECT_LT(clock_now() - start, TICKS * TICKS_PER_SECOND / FPS + 200 * MS);
    EXPECT_LT(late / TICKS, 20 * MS) << "mean lateness";
}

TEST(WindowsFrameTimer, PastDueTimeReturnsAtOnce) {
    auto timer = create_frame_timer();
    ASSERT_TRUE(timer) << timer.error().chain();
    const int64_t before = clock_now();
    EXPECT_TRUE((*timer)->wait_until(before - 10 * MS));
    EXPECT_TRUE((*timer)->wait_until(before));
    EXPECT_LT(clock_now() - before, 50 * MS);
}

TEST(WindowsThreads, VideoThreadRunsAtHighestPriority) {
    int priority = THREAD_PRIORITY_ERROR_RETURN;
    std::thread([&] {
        raise_thread_priority();
        priority = GetThreadPriority(GetCurrentThread());
    }).join();
    EXPECT_EQ(priority, THREAD_PRIORITY_HIGHEST);
}

}  // namespace
}  // namespace brenvik::platform
