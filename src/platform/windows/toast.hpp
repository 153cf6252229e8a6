#pragma once
// The Windows backend's toasts, below the notification service: the XML as the Windows Runtime
// loads it. Main thread only.

#include <string_view>

#include "base/error.hpp"

namespace brenvik::platform::windows {

// Loads `toast_xml` into an XML document and shows it as a toast under the application id.
Result<void> show_toast_xml(std::string_view toast_xml, std::string_view app_id);

}  // namespace brenvik::platform::windows
