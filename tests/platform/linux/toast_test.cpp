// A toast without a session bus: the Linux backend's failure as the notifier reports it.
#include <gtest/gtest.h>

#include "log/log.hpp"
#include "notify/toast.hpp"
#include "platform/linux/bus_support.hpp"
#include "support/memory_sink.hpp"

namespace brenvik::notify {
namespace {

TEST(NotifyToast, LogsFailureWithoutSessionBus) {
    // Connecting to a socket path that does not exist fails with ENOENT, the "os error 2" of the
    // log line below.
    testing_support::ScopedEnv address("DBUS_SESSION_BUS_ADDRESS",
                                       "unix:path=/nonexistent/brenvik-bus");
    testing_support::ScopedEnv runtime("XDG_RUNTIME_DIR", nullptr);
    auto* sink = testing_support::install_memory_sink();
    log::set_max_level(log::Level::Info);
    auto shown = show_toast("title", "body");
    ASSERT_FALSE(shown);
    EXPECT_EQ(shown.error().message(), "the session bus is not available");

    // show_toast hands its error back, while the outcome of notify_toast is read from the log,
    // cause included. Finding exactly one line also shows that the earlier show_toast call logged
    // nothing.
    notify_toast("title", "body", "/tmp");
    const auto lines = sink->lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(
        testing_support::message_of(lines[0]),
        "notification: the session bus is not available: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace brenvik::notify
