#pragma once
// Toast notifications: the title, the body and the folder that activating the toast opens,
// handed to the platform's notification service, which shows them under the application id
// "brenvik".

#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace brenvik::notify {

inline constexpr std::string_view APP_USER_MODEL_ID = "brenvik";

// Main thread only; returns when the notification service has taken the toast.
Result<void> show_toast(std::string_view title, std::string_view body,
                        const std::optional<std::string>& folder = std::nullopt);

// `show_toast`, logging a failure as a warning instead of returning it.
void notify_toast(std::string_view title, std::string_view body,
                  const std::optional<std::string>& folder = std::nullopt);

}  // namespace brenvik::notify
