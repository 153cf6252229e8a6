#include "platform/linux/stream_clock.hpp"

#include <gtest/gtest.h>

namespace brenvik::platform {
namespace {

constexpr int64_t MS = 10'000;  // ticks

TEST(StreamClock, NothingIsPlacedBeforeTheFirstReading) {
    StreamClock clock;
    EXPECT_FALSE(clock.place(std::nullopt, 480));
    // The frames without a reading still count: 10 ms of them lie before this packet.
    EXPECT_EQ(clock.place(1'000 * MS, 480), 1'000 * MS);
    EXPECT_EQ(clock.place(std::nullopt, 480), 1'010 * MS);
}

TEST(StreamClock, ReadingsOfAGraphStepLateDoNotMoveTheFramesApart) {
    // Packets of 2048 frames (42.67 ms) whose readings come 0 to 40 ms late: the times stay one
    // packet apart, within a few ms of the true ones.
    StreamClock clock;
    const int64_t late[] = {0, 40, 20, 35, 5, 40, 0, 30, 40, 10};
    for (int round = 0; round < 10; ++round) {
        for (int i = 0; i < 10; ++i) {
            const int n = round * 10 + i;
            const int64_t truth = 5'000 * MS + n * 2048 * 10'000'000LL / 48'000;
            const auto placed = clock.place(truth + late[i] * MS, 2048);
            ASSERT_TRUE(placed);
            EXPECT_NEAR(static_cast<double>(*placed), static_cast<double>(truth), 3.0 * MS)
                << "packet " << n;
        }
    }
}

TEST(StreamClock, TakesAnEarlierReadingAtOnceAndALaterOneSlowly) {
    StreamClock clock;
    ASSERT_EQ(clock.place(1'000 * MS, 480), 1'000 * MS);
    EXPECT_EQ(clock.place(1'000 * MS, 480), 1'000 * MS);  // 10 ms earlier than expected
    // 64 ms later than expected moves it by 1 ms.
    EXPECT_EQ(clock.place(1'074 * MS, 480), 1'011 * MS);
}

TEST(StreamClock, OneLateReadingIsAHoldUpAndFiveInARowAreLostFrames) {
    StreamClock clock;
    ASSERT_TRUE(clock.place(1'000 * MS, 480));
    // The capture thread was held up for 130 ms once: nothing moves.
    EXPECT_EQ(clock.place(1'140 * MS, 480), 1'010 * MS);
    EXPECT_EQ(clock.place(1'020 * MS, 480), 1'020 * MS);
    // 300 ms of frames never arrived: the fifth late reading starts the clock over, by the
    // least of the five differences.
    const int64_t late[] = {320, 300, 310, 305, 330};
    for (int i = 0; i < 5; ++i) {
        const int64_t expected = (1'030 + 10 * i) * MS;
        const auto placed = clock.place(expected + late[i] * MS, 480);
        ASSERT_TRUE(placed);
        EXPECT_EQ(*placed, i < 4 ? expected : expected + 300 * MS) << "reading " << i;
    }
    EXPECT_EQ(clock.place(std::nullopt, 480), 1'380 * MS);
}

}  // namespace
}  // namespace brenvik::platform
