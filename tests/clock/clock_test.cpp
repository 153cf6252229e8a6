/*
 * Checks how a counter reading and its frequency become ticks, and that clock_now advances at the
 * matching rate.
 */
#include "clock/clock.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "base/panic.hpp"

namespace brenvik {
namespace {

TEST(Clock, TicksFromCounter) {
    EXPECT_EQ(ticks_from_counter(1'000'000'000, 1'000'000'000), TICKS_PER_SECOND);
    // 2^62 times 10'000'000 overflows 64 bits, though the result fits.
    EXPECT_EQ(ticks_from_counter(int64_t{1} << 62, 10'000'000), int64_t{1} << 62);
    EXPECT_EQ(ticks_from_counter(7, 3), 23'333'333);    // truncates
    EXPECT_EQ(ticks_from_counter(-7, 3), -23'333'333);  // toward zero
    EXPECT_THROW(ticks_from_counter(1, 0), Panic);
}

TEST(Clock, AdvancesInHundredNanoseconds) {
    const int64_t a = clock_now();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const int64_t elapsed = clock_now() - a;
    // 50 ms make 500'000 ticks; the upper bound, 500 ms, leaves room for a late wake-up.
    EXPECT_GE(elapsed, 500'000);
    EXPECT_LT(elapsed, 5'000'000);
}

}  // namespace
}  // namespace brenvik
