#pragma once
// For tests of the system's requests to end: the session messages, sent to this process's session
// window as the system sends them.

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/windows/end_requests.hpp"

namespace brenvik::testing_support {

// This process's session window (another program's may exist too); null before anything
// listens.
inline HWND own_session_window() {
    HWND window = nullptr;
    while ((window =
                FindWindowExW(nullptr, window, platform::windows::SESSION_WINDOW_CLASS, nullptr))) {
        DWORD process = 0;
        GetWindowThreadProcessId(window, &process);
        if (process == GetCurrentProcessId()) return window;
    }
    return nullptr;
}

// Sends WM_ENDSESSION from a thread of its own, as the system does; `answered` turns true when
// the window has answered it.
class SessionEnd {
  public:
    SessionEnd(WPARAM ending, LPARAM flags) {
        const HWND window = own_session_window();
        EXPECT_NE(window, nullptr);
        sender_ = std::thread([this, window, ending, flags] {
            SendMessageW(window, WM_ENDSESSION, ending, flags);
            answered_ = true;
        });
    }
    ~SessionEnd() { sender_.join(); }
    SessionEnd(const SessionEnd&) = delete;
    SessionEnd& operator=(const SessionEnd&) = delete;

    bool answered() const { return answered_; }

  private:
    std::atomic<bool> answered_{false};
    std::thread sender_;
};

}  // namespace brenvik::testing_support
