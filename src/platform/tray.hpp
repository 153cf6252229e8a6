#pragma once
// The notification-area icon service: an image, a tooltip and an attached pop-up menu that
// opens when the icon is clicked with either button. Main thread only.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "platform/menu.hpp"
#include "platform/message_loop.hpp"

namespace brenvik::platform {

// Straight (not premultiplied) RGBA pixels, rows top to bottom.
class TrayIconImage {
  public:
    // Refuses a byte count that is not width × height × 4, and an empty image.
    static Result<TrayIconImage> from_rgba(std::vector<uint8_t> rgba, uint32_t width,
                                           uint32_t height);

    const std::vector<uint8_t>& rgba() const { return rgba_; }
    uint32_t width() const { return width_; }
    uint32_t height() const { return height_; }
    bool operator==(const TrayIconImage&) const = default;

  private:
    TrayIconImage(std::vector<uint8_t> rgba, uint32_t width, uint32_t height)
        : rgba_(std::move(rgba)), width_(width), height_(height) {}
    std::vector<uint8_t> rgba_;
    uint32_t width_;
    uint32_t height_;
};

// Longest tooltip in UTF-16 units; a longer one is cut at a character boundary.
inline constexpr size_t TRAY_TOOLTIP_MAX_UTF16 = 127;

class TrayIcon {
  public:
    // Adds the icon to the notification area with `menu` (from `create_menu`) attached, and
    // hands the service's events to `loop`, which must outlive the icon. One icon at a time.
    // The icon is added again whenever the notification area is re-created; when there is none
    // yet the icon waits for it (and says so in the log).
    static Result<std::unique_ptr<TrayIcon>> create(MessageLoop& loop, std::shared_ptr<Menu> menu,
                                                    std::optional<TrayIconImage> image);

    // Removes the icon from the notification area.
    virtual ~TrayIcon() = default;

    // No image leaves the icon without a picture.
    virtual Result<void> set_image(std::optional<TrayIconImage> image) = 0;
    virtual Result<void> set_tooltip(std::string_view text) = 0;
};

}  // namespace brenvik::platform
