#pragma once
// For the tests of the shell's services under Wine. Wine's explorer shows the notification area
// in an X window of its own, "Wine System Tray"; xdotool clicks and types there as a user would.
// The services' windows are served by the program's message loop on the test's thread. What
// the user does runs on a thread of its own, since the main thread stays inside an open menu
// until the menu closes.

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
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

// From the user's thread.
inline UnixResult xdotool(const std::string& arguments) {
    return run_unix("xdotool " + arguments, DESKTOP_LIMIT);
}

inline void click_at(POINT at, int button = 1) {
    xdotool(fmt::format("mousemove {} {} click {}", at.x, at.y, button));
}

// The test thread's message loop, with a fast timer so that a wait returns often.
class Desktop {
  public:
    Desktop() {
        auto created = platform::MessageLoop::create();
        if (!created) {
            ADD_FAILURE() << created.error().chain();
            std::abort();
        }
        loop_ = std::move(*created);
        EXPECT_TRUE(loop_->start_timer(10));
    }

    platform::MessageLoop& loop() { return *loop_; }

    // Runs the loop until `done` or the limit; returns `done()`.
    bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            loop_->wait();
        }
        return true;
    }

    // The X window of Wine's notification area while it shows icons; it is hidden when none is
    // left.
    std::optional<std::string> tray_window() {
        const UnixResult r = run_unix("xdotool search --onlyvisible --name '^Wine System Tray$'",
                                      DESKTOP_LIMIT, [this] { loop_->wait(); });
        std::istringstream lines(r.output);
        std::string first;
        std::getline(lines, first);
        if (r.status != 0 || first.empty()) return std::nullopt;
        return first;
    }

    // Waits until the notification area is shown (or gone); returns its window.
    std::optional<std::string> wait_for_tray(bool shown = true) {
        std::optional<std::string> window;
        run_until(
            [&] {
                window = tray_window();
                return window.has_value() == shown;
            },
            DESKTOP_LIMIT);
        return window;
    }

    // Runs `user` on a thread of its own while the loop runs here. A menu still open at the
    // limit is closed, so that a failed step cannot leave the test inside it.
    void act_as_user(const std::function<void()>& user) {
        std::atomic<bool> done{false};
        std::thread actor([&] {
            user();
            done = true;
        });
        const UINT_PTR timer = SetTimer(nullptr, 0, static_cast<UINT>(DESKTOP_LIMIT.count()),
                                        [](HWND, UINT, UINT_PTR, DWORD) { EndMenu(); });
        run_until([&] { return done.load(); }, DESKTOP_LIMIT + 10s);
        KillTimer(nullptr, timer);
        actor.join();
    }

  private:
    std::unique_ptr<platform::MessageLoop> loop_;
};

// The screen point of the first icon of the notification area; any thread.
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

struct ShownItem {
    std::string text;  // as the menu holds it, with "&&" for "&"
    bool separator = false;
    bool checked = false;
    bool grayed = false;
    HMENU submenu = nullptr;
    RECT rect{};  // on the screen
};

// The visible top-level windows of a class, such as "#32768", the pop-up menus'.
inline std::vector<HWND> visible_windows(std::wstring_view class_name) {
    struct Search {
        std::wstring_view class_name;
        std::vector<HWND> found;
    } search{class_name, {}};
    EnumWindows(
        [](HWND hwnd, LPARAM data) -> BOOL {
            auto* s = reinterpret_cast<Search*>(data);
            wchar_t name[64] = {};
            GetClassNameW(hwnd, name, 64);
            if (std::wstring_view(name) == s->class_name && IsWindowVisible(hwnd))
                s->found.push_back(hwnd);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// Waits until a menu other than `known` is shown and returns it.
inline HMENU wait_for_menu(HMENU known = nullptr) {
    const auto deadline = std::chrono::steady_clock::now() + DESKTOP_LIMIT;
    while (std::chrono::steady_clock::now() < deadline) {
        for (HWND window : visible_windows(L"#32768")) {
            const auto menu = reinterpret_cast<HMENU>(SendMessageW(window, MN_GETHMENU, 0, 0));
            if (menu && menu != known) return menu;
        }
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

}  // namespace brenvik::testing_support
