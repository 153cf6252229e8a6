#include "platform/single_instance.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/process.hpp"

namespace brenvik::platform {
namespace {

// A name of this test process alone, so parallel tests and a running program are not touched.
std::string lock_name(std::string_view what) {
    return fmt::format("brenvik-test-{}-{}", what, ::getpid());
}

// The lock's outcome in a forked child, as seen by the parent: 0 acquired, 1 held elsewhere.
int outcome_in_child(const std::string& name, const char* session_bus = nullptr) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (session_bus) ::setenv("DBUS_SESSION_BUS_ADDRESS", session_bus, 1);
        auto r = acquire_instance_lock(name);
        ::_exit(!r ? 2 : *r == InstanceLock::Acquired ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(InstanceLock, SecondHolderIsRefusedUntilTheFirstEnds) {
    const std::string name = lock_name("held");
    // A child takes the lock and ends: the lock ends with it.
    EXPECT_EQ(outcome_in_child(name), 0);
    auto first = acquire_instance_lock(name);
    ASSERT_TRUE(first) << first.error().chain();
    EXPECT_EQ(*first, InstanceLock::Acquired);
    EXPECT_EQ(outcome_in_child(name), 1);
    auto again = acquire_instance_lock(name);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, InstanceLock::HeldElsewhere);
    // Other names are other locks.
    EXPECT_EQ(outcome_in_child(lock_name("other")), 0);
}

TEST(InstanceLock, HoldsPerSession) {
    const std::string name = lock_name("session");
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/user/0/bus", 1);
    auto held = acquire_instance_lock(name);
    ASSERT_TRUE(held && *held == InstanceLock::Acquired);
    EXPECT_EQ(outcome_in_child(name, "unix:path=/run/user/0/bus"), 1);
    EXPECT_EQ(outcome_in_child(name, "unix:path=/tmp/other-session/bus"), 0);
    // Without a session bus the user is the session.
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    auto no_bus = acquire_instance_lock(name);
    ASSERT_TRUE(no_bus && *no_bus == InstanceLock::Acquired);
    EXPECT_EQ(outcome_in_child(name), 1);
}

TEST(InstanceLock, StartedProgramsDoNotInheritIt) {
    auto r = acquire_instance_lock(lock_name("inherit"));
    ASSERT_TRUE(r && *r == InstanceLock::Acquired);
    // A program the holder starts (an editor, a file manager) would otherwise keep the lock
    // after the holder has quit.
    auto fds = testing_support::run_process({"/bin/sh", "-c", "ls -l /proc/$$/fd"});
    ASSERT_EQ(fds.exit_status, 0) << fds.err;
    EXPECT_EQ(fds.out.find("socket:"), std::string::npos) << fds.out;
}

TEST(InstanceLock, OverlongNameIsAnError) {
    auto r = acquire_instance_lock(std::string(200, 'x'));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().chain(), "the lock name is too long");
}

}  // namespace
}  // namespace brenvik::platform
