#pragma once
// For tests of what the backend shows: finding a top-level window by its title.

#include <windows.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace brenvik::testing_support {

inline std::wstring window_text(HWND window) {
    std::wstring text(512, L'\0');
    text.resize(static_cast<size_t>(GetWindowTextW(window, text.data(), 512)));
    return text;
}

// The first visible top-level window whose title passes `match`, waiting up to 20 s for it.
inline HWND wait_for_window(const std::function<bool(const std::wstring&)>& match) {
    struct Search {
        const std::function<bool(const std::wstring&)>* match;
        HWND found = nullptr;
    } search{&match};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        EnumWindows(
            [](HWND window, LPARAM param) -> BOOL {
                auto* s = reinterpret_cast<Search*>(param);
                if (!IsWindowVisible(window) || !(*s->match)(window_text(window))) return TRUE;
                s->found = window;
                return FALSE;
            },
            reinterpret_cast<LPARAM>(&search));
        if (search.found) return search.found;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return nullptr;
}

}  // namespace brenvik::testing_support
