// The single-instance lock across processes: the test program starts itself as the other
// instance.

#include "platform/single_instance.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "platform/windows/child_process.hpp"

namespace brenvik::platform {
namespace {

// The child's exit codes for what it found.
constexpr DWORD ACQUIRED = 10;
constexpr DWORD HELD_ELSEWHERE = 11;

const bool lock_role = testing_support::add_child_role("lock", [](std::string_view name) {
    auto lock = acquire_instance_lock(name);
    if (!lock) return 12;
    return static_cast<int>(*lock == InstanceLock::Acquired ? ACQUIRED : HELD_ELSEWHERE);
});

std::string lock_name(std::string_view what) {
    return fmt::format("brenvik-test-{}-{}", what, GetCurrentProcessId());
}

TEST(WindowsSingleInstance, ASecondProcessSeesTheLockHeld) {
    const std::string name = lock_name("held");
    ASSERT_EQ(acquire_instance_lock(name), InstanceLock::Acquired);
    EXPECT_EQ(testing_support::run_child("lock:" + name), HELD_ELSEWHERE);
    // Still held here, also for this process itself.
    EXPECT_EQ(acquire_instance_lock(name), InstanceLock::HeldElsewhere);
}

TEST(WindowsSingleInstance, TheLockGoesWithItsProcess) {
    const std::string name = lock_name("released");
    EXPECT_EQ(testing_support::run_child("lock:" + name), ACQUIRED);
    EXPECT_EQ(acquire_instance_lock(name), InstanceLock::Acquired);
}

TEST(WindowsSingleInstance, ABadNameIsAnError) {
    // A backslash names a namespace, and this one does not exist.
    auto lock = acquire_instance_lock("no-such-namespace\\brenvik");
    ASSERT_FALSE(lock);
    EXPECT_NE(lock.error().message().find("(os error"), std::string::npos)
        << lock.error().message();
}

}  // namespace
}  // namespace brenvik::platform
