/*
 * Checks that creating a HotkeyService fails when DISPLAY is unset, empty or names a display that
 * cannot be reached, and that the error chain tells a bad display name from a failed connection.
 */
#include "platform/hotkeys.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace brenvik::platform {
namespace {

TEST(HotkeyService, WithoutADisplayCreationFails) {
    const std::pair<const char*, std::string> cases[] = {
        {nullptr, "cannot connect to the X display: the display name is missing or not valid"},
        {"", "cannot connect to the X display: the display name is missing or not valid"},
        {":4711", "cannot connect to the X display: the connection failed"},
    };
    auto loop = MessageLoop::create();
    ASSERT_TRUE(loop);
    for (const auto& [display, message] : cases) {
        // A null entry means an unset variable, which setenv cannot express; the empty string is a
        // DISPLAY that is set but has no value. Both must give the same message.
        if (display)
            ::setenv("DISPLAY", display, 1);
        else
            ::unsetenv("DISPLAY");
        auto service = HotkeyService::create(**loop);
        ASSERT_FALSE(service) << (display ? display : "unset");
        EXPECT_EQ(service.error().chain(), message);
    }
}

}  // namespace
}  // namespace brenvik::platform
