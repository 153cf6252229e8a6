#pragma once
// What every backend's message loop does alike, for the tests of each backend.

#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "platform/message_loop.hpp"

namespace brenvik::testing_support {

inline std::unique_ptr<platform::MessageLoop> make_loop() {
    auto loop = platform::MessageLoop::create();
    if (!loop) ADD_FAILURE() << loop.error().chain();
    return std::move(loop).value();
}

// A post from another thread ends the wait; several posts before a wait are one wake-up, and the
// next wait blocks again until a tick.
inline void expect_wake_ups_end_the_wait(platform::MessageLoop& loop) {
    using Message = platform::MessageLoop::Message;
    auto waker = loop.waker();
    std::thread poster([waker] { waker->wake(); });
    EXPECT_EQ(loop.wait(), Message::Wake);
    poster.join();

    waker->wake();
    waker->wake();
    EXPECT_EQ(loop.wait(), Message::Wake);
    ASSERT_TRUE(loop.start_timer(1));
    EXPECT_EQ(loop.wait(), Message::Tick);
}

// The owner's quit comes before a pending wake-up, and only once.
inline void expect_quit_once_and_first(platform::MessageLoop& loop) {
    using Message = platform::MessageLoop::Message;
    loop.waker()->wake();
    loop.post_quit();
    EXPECT_EQ(loop.wait(), Message::Quit);
    EXPECT_EQ(loop.wait(), Message::Wake);
}

}  // namespace brenvik::testing_support
