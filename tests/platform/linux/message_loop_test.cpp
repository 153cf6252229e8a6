#include "platform/message_loop.hpp"
#include "platform/linux/loop_source.hpp"
#include "platform/message_loop_contract.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <functional>
#include <thread>

namespace brenvik::platform {
namespace {

using Message = MessageLoop::Message;
using testing_support::make_loop;

// A pipe's read end as a source; `on_dispatch` runs inside the loop's wait.
class PipeSource final : public LoopSource {
  public:
    PipeSource() {
        if (::pipe(fds_) != 0) std::abort();
    }
    ~PipeSource() override {
        ::close(fds_[0]);
        ::close(fds_[1]);
    }
    void post() { ASSERT_EQ(::write(fds_[1], "x", 1), 1); }
    int fd() override { return fds_[0]; }
    short poll_events() override { return POLLIN; }
    int timeout_ms() override { return timeout_ms_; }
    void dispatch() override {
        ++dispatches;
        char c;
        pollfd p{fds_[0], POLLIN, 0};
        if (::poll(&p, 1, 0) == 1) {
            ASSERT_EQ(::read(fds_[0], &c, 1), 1);
        }
        if (on_dispatch) on_dispatch();
    }

    int dispatches = 0;
    int timeout_ms_ = -1;
    std::function<void()> on_dispatch;

  private:
    int fds_[2];
};

TEST(MessageLoop, WakeFromAnotherThreadEndsTheWait) {
    testing_support::expect_wake_ups_end_the_wait(*make_loop());
}

TEST(MessageLoop, QuitIsTakenOnceAndComesFirst) {
    testing_support::expect_quit_once_and_first(*make_loop());
}

TEST(MessageLoop, RequestsToEndAreQuit) {
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        auto loop = make_loop();
        // Sent to this thread, which the loop made leave these signals to it.
        ASSERT_EQ(::pthread_kill(::pthread_self(), signal), 0);
        EXPECT_EQ(loop->wait(), Message::Quit) << signal;
        loop->waker()->wake();
        EXPECT_EQ(loop->wait(), Message::Wake) << signal;
    }
}

TEST(MessageLoop, TimerNeedsAPeriod) {
    auto loop = make_loop();
    EXPECT_FALSE(loop->start_timer(0));
}

TEST(MessageLoop, ReadySourcesAreDispatchedInsideTheWait) {
    auto loop = make_loop();
    PipeSource a, b;
    source_loop(*loop).add_source(&a);
    source_loop(*loop).add_source(&b);
    source_loop(*loop).add_source(&a);  // once is enough

    // A source's handler posts the wake-up, as the services' handlers do after sending.
    a.on_dispatch = [&] { loop->waker()->wake(); };
    a.post();
    EXPECT_EQ(loop->wait(), Message::Wake);
    EXPECT_EQ(a.dispatches, 1);
    EXPECT_EQ(b.dispatches, 0);

    // Both ready: the first removes the second, which is then not dispatched.
    a.on_dispatch = [&] {
        source_loop(*loop).remove_source(&b);
        loop->post_quit();
    };
    a.post();
    b.post();
    EXPECT_EQ(loop->wait(), Message::Quit);
    EXPECT_EQ(a.dispatches, 2);
    EXPECT_EQ(b.dispatches, 0);
    source_loop(*loop).remove_source(&a);
}

TEST(MessageLoop, SourceTimeoutDispatchesWithoutReadiness) {
    auto loop = make_loop();
    PipeSource idle;
    idle.timeout_ms_ = 0;
    idle.on_dispatch = [&] {
        if (idle.dispatches == 3) loop->post_quit();
    };
    source_loop(*loop).add_source(&idle);
    EXPECT_EQ(loop->wait(), Message::Quit);
    EXPECT_EQ(idle.dispatches, 3);
    source_loop(*loop).remove_source(&idle);
}

TEST(MessageLoop, WakerOutlivesTheLoop) {
    std::shared_ptr<Waker> waker;
    {
        auto loop = make_loop();
        waker = loop->waker();
    }
    waker->wake();  // does nothing, and must not touch a closed descriptor
    auto other = make_loop();
    other->waker()->wake();
    EXPECT_EQ(other->wait(), Message::Wake);
}

}  // namespace
}  // namespace brenvik::platform
