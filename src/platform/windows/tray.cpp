// The tray icon as a notification-area icon of the shell (NOTIFYICON_VERSION_4), with the menu
// service's tree as its pop-up menu.

#include "platform/tray.hpp"

#include <windows.h>
#include <windowsx.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <atomic>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "log/log.hpp"
#include "platform/menu_model.hpp"
#include "platform/windows/error_text.hpp"
#include "platform/windows/message_window.hpp"
#include "platform/windows/popup_menu.hpp"
#include "platform/windows/wide.hpp"

namespace brenvik::platform {

namespace {

using windows::MessageWindow;

constexpr const char* LOG_TARGET = "brenvik::tray";
// The shell's notifications about the icon arrive as this message of its window.
constexpr UINT CALLBACK_MESSAGE = WM_USER + 1;
constexpr UINT ICON_ID = 1;
constexpr UINT ALL_FIELDS = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP;

std::atomic<bool> icon_exists{false};

struct IconDeleter {
    void operator()(HICON icon) const { DestroyIcon(icon); }
};
using IconHandle = std::unique_ptr<std::remove_pointer_t<HICON>, IconDeleter>;

struct GdiDeleter {
    void operator()(HGDIOBJ object) const { DeleteObject(object); }
};
using BitmapHandle = std::unique_ptr<std::remove_pointer_t<HBITMAP>, GdiDeleter>;

// An icon of straight-alpha BGRA pixels; the mask is all zero, so the alpha alone decides.
Result<IconHandle> make_icon(const TrayIconImage& image) {
    const auto width = static_cast<LONG>(image.width());
    const auto height = static_cast<LONG>(image.height());
    BITMAPV5HEADER header{};
    header.bV5Size = sizeof header;
    header.bV5Width = width;
    header.bV5Height = -height;  // rows top to bottom
    header.bV5Planes = 1;
    header.bV5BitCount = 32;
    header.bV5Compression = BI_BITFIELDS;
    header.bV5RedMask = 0x00FF0000;
    header.bV5GreenMask = 0x0000FF00;
    header.bV5BlueMask = 0x000000FF;
    header.bV5AlphaMask = 0xFF000000;
    void* bits = nullptr;
    const HDC screen = GetDC(nullptr);
    BitmapHandle color(CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header),
                                        DIB_RGB_COLORS, &bits, nullptr, 0));
    ReleaseDC(nullptr, screen);
    if (!color || !bits)
        return make_error("the icon's bitmap could not be made: {}",
                          windows::error_text(GetLastError()));
    const auto& rgba = image.rgba();
    auto* bgra = static_cast<uint8_t*>(bits);
    for (size_t i = 0; i < rgba.size(); i += 4) {
        bgra[i] = rgba[i + 2];
        bgra[i + 1] = rgba[i + 1];
        bgra[i + 2] = rgba[i];
        bgra[i + 3] = rgba[i + 3];
    }
    // Rows of a monochrome bitmap are padded to 16 bits.
    const std::vector<uint8_t> zeros(static_cast<size_t>((width + 15) / 16 * 2) * height, 0);
    BitmapHandle mask(CreateBitmap(width, height, 1, 1, zeros.data()));
    if (!mask)
        return make_error("the icon's mask could not be made: {}",
                          windows::error_text(GetLastError()));
    ICONINFO info{TRUE, 0, 0, static_cast<HBITMAP>(mask.get()), static_cast<HBITMAP>(color.get())};
    IconHandle icon(CreateIconIndirect(&info));
    if (!icon)
        return make_error("the icon could not be made: {}", windows::error_text(GetLastError()));
    return icon;
}

// No image is a transparent one: the shell keeps the old picture when given no icon.
Result<IconHandle> icon_for(const std::optional<TrayIconImage>& image) {
    if (image) return make_icon(*image);
    static const TrayIconImage blank =
        *TrayIconImage::from_rgba(std::vector<uint8_t>(16 * 16 * 4, 0), 16, 16);
    return make_icon(blank);
}

// The longest prefix of whole characters within the tooltip field.
std::wstring cut_tooltip(std::string_view text) {
    std::wstring wide = windows::widen(text);
    if (wide.size() <= TRAY_TOOLTIP_MAX_UTF16) return wide;
    size_t length = TRAY_TOOLTIP_MAX_UTF16;
    if (IS_HIGH_SURROGATE(wide[length - 1])) --length;
    wide.resize(length);
    return wide;
}

class ShellTrayIcon final : public TrayIcon {
  public:
    ShellTrayIcon(std::shared_ptr<Menu> menu, std::optional<TrayIconImage> image, IconHandle icon)
        : menu_(std::move(menu)),
          icon_(std::move(icon)),
          image_(std::move(image)),
          taskbar_created_(RegisterWindowMessageW(L"TaskbarCreated")) {}

    ~ShellTrayIcon() override {
        if (added_) {
            NOTIFYICONDATAW data = base_data();
            Shell_NotifyIconW(NIM_DELETE, &data);
        }
        window_.reset();
        icon_exists = false;
    }

    Result<void> start() {
        window_ =
            BRENVIK_TRY(MessageWindow::create(MessageWindow::Kind::TopLevel, L"brenvik",
                                              [this](UINT message, WPARAM wparam, LPARAM lparam) {
                                                  return on_message(message, wparam, lparam);
                                              }));
        // The shell may not run yet (a start at logon): its "TaskbarCreated" brings the icon.
        if (auto added = add(); !added)
            log::warn(LOG_TARGET,
                      "the tray icon is not shown yet ({:#}); it appears when the "
                      "notification area starts",
                      added.error());
        return {};
    }

    Result<void> set_image(std::optional<TrayIconImage> image) override {
        if (image == image_) return {};
        IconHandle icon = BRENVIK_TRY(icon_for(image));
        std::swap(icon_, icon);
        image_ = std::move(image);
        // The old icon goes only once the shell holds the new one.
        return modify(NIF_ICON);
    }

    Result<void> set_tooltip(std::string_view text) override {
        std::wstring cut = cut_tooltip(text);
        if (cut == tooltip_) return {};
        tooltip_ = std::move(cut);
        return modify(NIF_TIP | NIF_SHOWTIP);
    }

  private:
    NOTIFYICONDATAW base_data() const {
        NOTIFYICONDATAW data{};
        data.cbSize = sizeof data;
        data.hWnd = window_->handle();
        data.uID = ICON_ID;
        return data;
    }

    // Everything the icon shows, for adding it and for changes.
    NOTIFYICONDATAW full_data(UINT flags) const {
        NOTIFYICONDATAW data = base_data();
        data.uFlags = flags;
        data.uCallbackMessage = CALLBACK_MESSAGE;
        data.hIcon = icon_.get();
        tooltip_.copy(data.szTip, std::size(data.szTip) - 1);
        return data;
    }

    Result<void> add() {
        NOTIFYICONDATAW data = full_data(ALL_FIELDS);
        if (!Shell_NotifyIconW(NIM_ADD, &data))
            return make_error("the notification area did not take the icon");
        added_ = true;
        data.uVersion = NOTIFYICON_VERSION_4;
        if (!Shell_NotifyIconW(NIM_SETVERSION, &data))
            log::warn(LOG_TARGET, "the notification area does not offer version 4 of its icons");
        return {};
    }

    Result<void> modify(UINT flags) {
        // Kept for the next addition; the shell learns of it then.
        if (!added_) return {};
        NOTIFYICONDATAW data = full_data(flags);
        if (!Shell_NotifyIconW(NIM_MODIFY, &data))
            return make_error("the notification area did not take the change of the icon");
        return {};
    }

    std::optional<LRESULT> on_message(UINT message, WPARAM wparam, LPARAM lparam) {
        if (message == CALLBACK_MESSAGE) {
            // Version 4: the event is the low word; the anchor point comes in wParam.
            const UINT event = LOWORD(lparam);
            const UINT previous = std::exchange(last_event_, event);
            if (event == WM_LBUTTONUP || event == WM_RBUTTONUP) {
                open_menu(std::nullopt);
            } else if (event == NIN_KEYSELECT ||
                       (event == WM_CONTEXTMENU && previous != WM_RBUTTONUP)) {
                // From the keyboard, at the icon. A right click also ends in WM_CONTEXTMENU
                // right after its button release, which has opened the menu already.
                open_menu(POINT{GET_X_LPARAM(wparam), GET_Y_LPARAM(wparam)});
            }
            return 0;
        }
        if (message == taskbar_created_ && taskbar_created_ != 0) {
            show_again();
            return 0;
        }
        return std::nullopt;
    }

    // A new notification area knows no icons. Should the message come while the shell still
    // holds ours, adding fails and a change brings it up to date.
    void show_again() {
        added_ = false;
        auto added = add();
        if (added) return;
        NOTIFYICONDATAW data = full_data(ALL_FIELDS);
        if (Shell_NotifyIconW(NIM_MODIFY, &data)) {
            added_ = true;
            return;
        }
        log::warn(LOG_TARGET, "the tray icon could not be shown again: {:#}", added.error());
    }

    // At the pointer unless `at` is given.
    void open_menu(std::optional<POINT> at) {
        // A click on the icon while the menu is open arrives inside the menu's own loop.
        if (menu_open_) return;
        const menu_model::Node* root = menu_ ? menu_model::root_of(*menu_) : nullptr;
        if (!root) return;
        menu_open_ = true;
        auto picked = windows::track_popup_menu(window_->handle(), *root, at);
        menu_open_ = false;
        if (!picked) {
            log::warn(LOG_TARGET, "the tray menu could not be shown: {:#}", picked.error());
            return;
        }
        if (*picked) menu_model::deliver_menu_event(**picked);
    }

    std::shared_ptr<Menu> menu_;
    IconHandle icon_;
    std::optional<TrayIconImage> image_;
    std::wstring tooltip_;
    const UINT taskbar_created_;
    std::unique_ptr<MessageWindow> window_;
    bool added_ = false;
    bool menu_open_ = false;
    UINT last_event_ = 0;
};

}  // namespace

Result<std::unique_ptr<TrayIcon>> TrayIcon::create(MessageLoop&, std::shared_ptr<Menu> menu,
                                                   std::optional<TrayIconImage> image) {
    if (icon_exists.exchange(true)) return make_error("a tray icon exists already");
    auto icon = icon_for(image);
    if (!icon) {
        icon_exists = false;
        return std::unexpected(std::move(icon).error());
    }
    auto tray =
        std::make_unique<ShellTrayIcon>(std::move(menu), std::move(image), std::move(*icon));
    // A failed start releases what it set up through the destructor.
    BRENVIK_TRY(tray->start());
    return tray;
}

}  // namespace brenvik::platform
