#pragma once
// Toast notifications: the toast's XML is built here and handed to the platform's notification
// service, which shows it under the application id "brenvik".

#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace brenvik::notify {

inline constexpr std::string_view APP_USER_MODEL_ID = "brenvik";

// Escapes &, <, > and the quotation mark; apostrophes stay.
std::string xml_escape(std::string_view text);

// "file:///" and the folder's UTF-8 bytes, percent-encoded except for the unreserved set and
// "/" and ":"; backslashes become slashes.
std::string launch_url(std::string_view folder);

// The toast's XML: silent, generic template, title and body lines, and a protocol launch of the
// folder when one is given.
std::string toast_xml(std::string_view title, std::string_view body,
                      const std::optional<std::string>& folder);

// Main thread only; returns when the notification service has taken the toast.
Result<void> show_toast(std::string_view title, std::string_view body,
                        const std::optional<std::string>& folder = std::nullopt);

// `show_toast`, logging a failure as a warning instead of returning it.
void notify_toast(std::string_view title, std::string_view body,
                  const std::optional<std::string>& folder = std::nullopt);

}  // namespace brenvik::notify
