// The failure slot keeps the first text of whichever thread stores first.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/flags.hpp"

namespace brenvik {
namespace {

TEST(FailureSlot, FirstWriterWinsAndReadsRepeat) {
    FailureSlot slot;
    EXPECT_EQ(slot.get(), std::nullopt);
    EXPECT_TRUE(slot.set("audio: device lost"));
    EXPECT_FALSE(slot.set("video: the size of the monitor has changed"));
    EXPECT_EQ(slot.get(), "audio: device lost");
    EXPECT_EQ(slot.get(), "audio: device lost");
}

TEST(FailureSlot, RacingWritersStoreExactlyOne) {
    for (int round = 0; round < 50; ++round) {
        FailureSlot slot;
        // Both start together. A spin, as GCC 12's std::latch can miss its wake-up where there
        // is no futex (Windows) and hang.
        std::atomic<int> arrived = 0;
        const auto start_together = [&] {
            arrived.fetch_add(1);
            while (arrived.load() < 2) std::this_thread::yield();
        };
        bool stored_a = false, stored_b = false;
        std::thread a([&] {
            start_together();
            stored_a = slot.set("video: a");
        });
        std::thread b([&] {
            start_together();
            stored_b = slot.set("audio: b");
        });
        a.join();
        b.join();
        ASSERT_NE(stored_a, stored_b);
        EXPECT_EQ(slot.get(), stored_a ? "video: a" : "audio: b");
    }
}

}  // namespace
}  // namespace brenvik
