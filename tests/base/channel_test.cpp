/*
 * Checks how a channel behaves between threads: order per sender, receiving with a time limit, and
 * what each half sees once the other is gone. Senders can be copied and the channel closes when
 * the last copy goes, so a test that closes it must account for every copy.
 */
#include "base/channel.hpp"

#include <chrono>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace brenvik {
namespace {

TEST(Channel, KeepsEachSendersOrderAndDropsAfterTheReceiver) {
    auto [sender, receiver] = make_channel<std::pair<int, int>>();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t, s = sender] {
            for (int i = 0; i < 1000; ++i) ASSERT_TRUE(s.send({t, i}));
        });
    for (auto& thread : threads) thread.join();
    std::vector<int> next(4, 0);
    // All threads are joined, so an empty channel here means everything was read. next[t] is the
    // number expected from sender t.
    while (auto v = receiver.try_recv()) {
        EXPECT_EQ(v->second, next[v->first]);
        ++next[v->first];
    }
    EXPECT_EQ(next, (std::vector<int>(4, 1000)));
    { auto gone = std::move(receiver); }
    EXPECT_FALSE(sender.send({0, 0}));
}

TEST(Channel, TimedReceiveTellsATimeOutFromClosedSenders) {
    using namespace std::chrono_literals;
    {
        auto [sender, receiver] = make_channel<int>();
        std::thread late([s = sender] {
            std::this_thread::sleep_for(50ms);
            s.send(7);
        });
        EXPECT_EQ(receiver.recv_timeout(5s), 7);
        late.join();
        auto nothing = receiver.recv_timeout(20ms);
        ASSERT_FALSE(nothing);
        EXPECT_EQ(nothing.error().chain(), "timed out waiting on channel");
    }
    {
        auto [sender, receiver] = make_channel<int>();
        sender.send(1);
        auto copy = sender;
        // This becomes the last sender, as the copy goes at once. It is dropped after 50 ms, so
        // the close can reach a receiver that is already waiting.
        std::thread drop([s = std::move(sender)]() mutable {
            std::this_thread::sleep_for(50ms);
            auto gone = std::move(s);
        });
        { auto gone = std::move(copy); }
        // What was sent before the senders went is still received.
        EXPECT_EQ(receiver.recv_timeout(5s), 1);
        const auto before = std::chrono::steady_clock::now();
        auto closed = receiver.recv_timeout(5s);
        // Under 4 s shows that the closing ended the wait, not the 5 s limit.
        EXPECT_LT(std::chrono::steady_clock::now() - before, 4s);
        drop.join();
        ASSERT_FALSE(closed);
        EXPECT_EQ(closed.error().chain(), "channel is empty and sending half is closed");
    }
}

}  // namespace
}  // namespace brenvik
