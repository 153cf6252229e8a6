#include "base/thread.hpp"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>

#include "base/panic.hpp"

namespace brenvik {
namespace {

TEST(Thread, PanicEndsOnlyThatThread) {
    Thread t("worker", [] { panic("broken invariant"); });
    t.join();
    EXPECT_TRUE(t.is_finished());
    EXPECT_TRUE(t.panicked());

    Thread ok("worker", [] {});
    ok.join();
    EXPECT_TRUE(ok.is_finished());
    EXPECT_FALSE(ok.panicked());
}

// Fulfils its promise when the body that owns it is destroyed, which the wrappers do only after
// the body has ended and its panic has been reported.
struct Fulfil {
    void operator()(std::promise<void>* done) const {
        done->set_value();
        delete done;
    }
};
using DoneWhenDestroyed = std::unique_ptr<std::promise<void>, Fulfil>;

// Both wrappers take a move-only body and report a panic by the thread's name, or as unnamed.
TEST(Thread, MoveOnlyBodiesReportTheirPanicByName) {
    struct Case {
        std::string name;
        std::string report;
    };
    const Case cases[] = {
        {"worker", "thread 'worker' panicked: broken invariant\n"},
        {"", "thread '<unnamed>' panicked: broken invariant\n"},
    };
    for (const auto& c : cases) {
        auto joined = std::make_unique<int>(1);
        testing::internal::CaptureStderr();
        Thread t(c.name, [owned = std::move(joined)] { panic("broken invariant"); });
        t.join();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.report);
        EXPECT_TRUE(t.panicked());

        auto* promise = new std::promise<void>();
        std::future<void> ended = promise->get_future();
        testing::internal::CaptureStderr();
        spawn_detached(c.name, [done = DoneWhenDestroyed(promise)] { panic("broken invariant"); });
        ended.wait();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.report) << "detached";
    }
}

}  // namespace
}  // namespace brenvik
