#include "pipeline/pipeline.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "base/panic.hpp"

namespace brenvik {
namespace {

std::unique_ptr<Pipeline> bare_pipeline() {
    return std::make_unique<Pipeline>(nullptr, "monitor", std::nullopt);
}

// A recording thread that runs until the stop flag is set.
Thread waiting_thread(const Pipeline& p) {
    return Thread("test", [stop = p.stop_flag] {
        while (!stop->is_set()) std::this_thread::yield();
    });
}

TEST(PipelineFailure, StoredTextFirstThenFinishedThreadThenNothing) {
    auto p = bare_pipeline();
    p->add_thread(waiting_thread(*p));
    EXPECT_EQ(p->failure(), std::nullopt);  // healthy

    // A thread that ends by a panic stores nothing: the fixed note reports it.
    std::atomic<bool> ended{false};
    p->add_thread(Thread("test", [&ended] {
        ended = true;
        panic("broken invariant");
    }));
    while (!ended) std::this_thread::yield();
    std::optional<std::string> failure;
    do failure = p->failure();
    while (!failure);
    EXPECT_EQ(failure, "a recording thread has ended");

    // A stored text wins over the finished thread, on every call, the first writer's only.
    p->failure_slot->set("video: the size of the monitor has changed");
    p->failure_slot->set("audio: later");
    EXPECT_EQ(p->failure(), "video: the size of the monitor has changed");
    EXPECT_EQ(p->failure(), "video: the size of the monitor has changed");

    p->stop();
    EXPECT_TRUE(p->stop_flag->is_set());
    EXPECT_EQ(p->failure(), "video: the size of the monitor has changed");
    p->stop();  // a second stop joins nothing
}

TEST(PipelineFailure, AfterStopOnlyAStoredTextIsReported) {
    auto p = bare_pipeline();
    p->add_thread(Thread("test", [] {}));
    p->stop();
    EXPECT_EQ(p->failure(), std::nullopt);
}

TEST(PipelineLifecycle, DestructionStopsAndJoinsAndReleasesBacklogsLast) {
    auto stop = std::shared_ptr<StopFlag>();
    std::atomic<int> running{0};
    {
        auto p = bare_pipeline();
        stop = p->stop_flag;
        for (int i = 0; i < 3; ++i) {
            p->add_thread(Thread("test", [s = p->stop_flag, &running] {
                ++running;
                while (!s->is_set()) std::this_thread::yield();
                --running;
            }));
        }
        while (running < 3) std::this_thread::yield();
    }
    EXPECT_TRUE(stop->is_set());
    EXPECT_EQ(running, 0);
    EXPECT_EQ(stop.use_count(), 1);  // the pipeline's threads and fields let go of it
    bare_pipeline().reset();         // an empty thread list: no wait at all
}

}  // namespace
}  // namespace brenvik
