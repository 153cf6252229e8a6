/*
 * Runs one thread that panics and one that returns, joining each before asking how it ended; both
 * count as finished, and panicked tells them apart.
 */
#include "base/thread.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace brenvik
