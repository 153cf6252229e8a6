#pragma once
// Backend-internal: the system's requests that the program end. They are the console's control
// events (Ctrl+C, Ctrl+Break, its window closed, a sign-out or shutdown) and the end of the
// session, which the system announces to top-level windows (WM_ENDSESSION). While a listener
// exists they no longer end the process at once: each one calls the listeners. After some of
// them the system ends the process as soon as the notice has been answered; those answers wait
// until the last listener is gone, so that its owner can finish first (a clip being written).

#include <functional>
#include <memory>

namespace brenvik::platform::windows {

// The window that receives the end of the session: top-level (message-only windows get no
// session messages), never shown, on a thread of its own.
inline constexpr wchar_t SESSION_WINDOW_CLASS[] = L"brenvik-session";

class EndRequests {
  public:
    // `on_request` runs on a thread of the system's or of the session window's and must not
    // block; it is never called once the listener is gone.
    static std::unique_ptr<EndRequests> listen(std::function<void()> on_request);
    ~EndRequests();
    EndRequests(const EndRequests&) = delete;
    EndRequests& operator=(const EndRequests&) = delete;

  private:
    explicit EndRequests(std::function<void()> on_request);
    std::function<void()> on_request_;
};

}  // namespace brenvik::platform::windows
