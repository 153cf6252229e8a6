#pragma once
// For the tests of the shell's services under Wine. Wine's explorer shows the notification area
// in an X window of its own, "Wine System Tray"; xdotool clicks and types there as a user would.
// The tests pump their thread's messages themselves, which is what the program's message loop
// does for the services. Whatever the user does runs on a thread of its own, since the main
// thread stays inside an open menu until the menu closes.

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "platform/message_loop.hpp"
#include "platform/windows/wide.hpp"
#include "platform/windows/wine.hpp"

namespace brenvik::testing_support {

using namespace std::chrono_literals;

#define NEEDS_WINE_DESKTOP() \
    if (!running_under_wine()) GTEST_SKIP() << "needs Wine's desktop on the test display"

// The first explorer of a session takes several seconds to start.
inline constexpr std::chrono::milliseconds DESKTOP_LIMIT = 30s;

// The services here dispatch through the thread's messages, which the tests pump themselves.
class PumpedLoop final : public platform::MessageLoop {
  public:
    Result<void> start_timer(uint32_t) override { return {}; }
    Message wait() override { return Message::Quit; }
    std::shared_ptr<platform::Waker> waker() override { return nullptr; }
    void post_quit() override {}
};

inline UnixResult xdotool(const std::string& arguments) {
    return run_unix("xdotool " + arguments, DESKTOP_LIMIT, pump_pending_messages);
}

// The X window of Wine's notification area while it shows icons; it is hidden when none is left.
inline std::optional<std::string> tray_window() {
    const UnixResult r = xdotool("search --onlyvisible --name '^Wine System Tray$'");
    std::istringstream lines(r.output);
    std::string first;
    std::getline(lines, first);
    if (r.status != 0 || first.empty()) return std::nullopt;
    return first;
}

// Waits, pumping, until the notification area is shown (or gone); returns its window.
inline std::optional<std::string> wait_for_tray(bool shown = true) {
    std::optional<std::string> window;
    pump_messages_until(
        [&] {
            window = tray_window();
            return window.has_value() == shown;
        },
        DESKTOP_LIMIT);
    return window;
}

// The screen point of the first icon of the notification area.
inline POINT first_tray_icon(const std::string& window) {
    const UnixResult r = xdotool("getwindowgeometry --shell " + window);
    POINT at{-1, -1};
    std::istringstream lines(r.output);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("X=")) at.x = std::stoi(line.substr(2));
        if (line.starts_with("Y=")) at.y = std::stoi(line.substr(2));
    }
    // Icons are drawn at the small icon size in slots of 20 pixels.
    return {at.x + 10, at.y + 10};
}

inline COLORREF screen_pixel(POINT at) {
    const HDC screen = GetDC(nullptr);
    const COLORREF color = GetPixel(screen, at.x, at.y);
    ReleaseDC(nullptr, screen);
    return color;
}

inline void click_at(POINT at, int button = 1) {
    xdotool(fmt::format("mousemove {} {} click {}", at.x, at.y, button));
}

struct ShownItem {
    std::string text;  // as the menu holds it, with "&&" for "&"
    bool separator = false;
    bool checked = false;
    bool grayed = false;
    HMENU submenu = nullptr;
    RECT rect{};  // on the screen
};

// Every visible pop-up menu window.
inline std::vector<HWND> menu_windows() {
    std::vector<HWND> found;
    EnumWindows(
        [](HWND hwnd, LPARAM data) -> BOOL {
            wchar_t name[16] = {};
            GetClassNameW(hwnd, name, 16);
            if (std::wstring_view(name) == L"#32768" && IsWindowVisible(hwnd))
                reinterpret_cast<std::vector<HWND>*>(data)->push_back(hwnd);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}

inline HMENU menu_of(HWND window) {
    return reinterpret_cast<HMENU>(SendMessageW(window, MN_GETHMENU, 0, 0));
}

// Waits until a menu other than `known` is shown and returns it.
inline HMENU wait_for_menu(HMENU known = nullptr, std::chrono::milliseconds limit = DESKTOP_LIMIT) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        for (HWND window : menu_windows())
            if (HMENU menu = menu_of(window); menu && menu != known) return menu;
        std::this_thread::sleep_for(20ms);
    }
    return nullptr;
}

inline std::vector<ShownItem> shown_items(HMENU menu) {
    std::vector<ShownItem> items;
    const int count = GetMenuItemCount(menu);
    for (int i = 0; i < count; ++i) {
        wchar_t text[256] = {};
        MENUITEMINFOW info{};
        info.cbSize = sizeof info;
        info.fMask = MIIM_FTYPE | MIIM_STATE | MIIM_SUBMENU | MIIM_STRING;
        info.dwTypeData = text;
        info.cch = 255;
        GetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &info);
        ShownItem item;
        item.text = platform::windows::narrow(text).value_or("");
        item.separator = (info.fType & MFT_SEPARATOR) != 0;
        item.checked = (info.fState & MFS_CHECKED) != 0;
        item.grayed = (info.fState & MFS_GRAYED) != 0;
        item.submenu = info.hSubMenu;
        GetMenuItemRect(nullptr, menu, static_cast<UINT>(i), &item.rect);
        items.push_back(std::move(item));
    }
    return items;
}

inline POINT centre(const RECT& r) {
    return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

// The item with this text in an open menu; fails the test when there is none.
inline const ShownItem* find_item(const std::vector<ShownItem>& items, const std::string& text) {
    for (const ShownItem& item : items)
        if (item.text == text) return &item;
    ADD_FAILURE() << "no item \"" << text << "\" in the menu";
    return nullptr;
}

// Runs `user` on a thread of its own while this thread pumps its messages. A menu still open at
// the limit is closed, so that a failed step cannot leave the test inside it.
inline void act_as_user(const std::function<void()>& user,
                        std::chrono::milliseconds limit = DESKTOP_LIMIT) {
    std::atomic<bool> done{false};
    std::thread actor([&] {
        user();
        done = true;
    });
    const UINT_PTR timer = SetTimer(nullptr, 0, static_cast<UINT>(limit.count()),
                                    [](HWND, UINT, UINT_PTR, DWORD) { EndMenu(); });
    pump_messages_until([&] { return done.load(); }, limit + 10s);
    KillTimer(nullptr, timer);
    actor.join();
}

}  // namespace brenvik::testing_support
