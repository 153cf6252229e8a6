#include "notify/toast.hpp"

#include "log/log.hpp"
#include "platform/notifications.hpp"

namespace brenvik::notify {

Result<void> show_toast(std::string_view title, std::string_view body,
                        const std::optional<std::string>& folder) {
    platform::Notification notification{title, body, std::nullopt};
    if (folder) notification.folder = *folder;
    return platform::show_notification(notification, APP_USER_MODEL_ID);
}

void notify_toast(std::string_view title, std::string_view body,
                  const std::optional<std::string>& folder) {
    if (auto shown = show_toast(title, body, folder); !shown) {
        log::warn("brenvik::notify", "notification: {:#}", shown.error());
    }
}

}  // namespace brenvik::notify
