#pragma once
// The desktop's notification service. Main thread only.

#include <optional>
#include <string_view>

#include "base/error.hpp"

namespace brenvik::platform {

// What a notification says. Every one is silent: the program plays its own confirmation sound.
// The views need to live only for the call.
struct Notification {
    std::string_view title;
    std::string_view body;
    // Opened in the file manager when the user activates the notification.
    std::optional<std::string_view> folder;
};

// Shows the notification under the application id. Fails when no notification service
// answers or the service refuses it.
Result<void> show_notification(const Notification& notification, std::string_view app_id);

// Gives the notifications shown under `app_id` the name `display_name`, where the system takes it
// from the application's registration rather than from each notification. Best effort: a
// failure only leaves the system's default name.
void register_toast_app(std::string_view app_id, std::string_view display_name);

}  // namespace brenvik::platform
