#pragma once
// The desktop's notification service. Main thread only.

#include <string_view>

#include "base/error.hpp"

namespace brenvik::platform {

// Shows the toast described by `toast_xml` (the program's own toast format: a launch attribute,
// two text lines, the silent flag) under the application id. Activating a toast with a file
// launch opens that folder. Fails when no notification service answers.
Result<void> show_toast_notification(std::string_view toast_xml, std::string_view app_id);

// Gives the toasts shown under `app_id` the name `display_name`, where the system takes it from
// the application's registration rather than from each toast. Best effort: a failure only leaves
// the system's default name.
void register_toast_app(std::string_view app_id, std::string_view display_name);

}  // namespace brenvik::platform
