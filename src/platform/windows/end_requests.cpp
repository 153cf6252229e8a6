#include "platform/windows/end_requests.hpp"

#include <windows.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "base/thread.hpp"
#include "log/log.hpp"
#include "platform/windows/error_text.hpp"

namespace brenvik::platform::windows {

namespace {

constexpr std::string_view TARGET = "brenvik::platform";

struct Listeners {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<const std::function<void()>*> callbacks;
};

// Never destroyed: the console handler and the session window may still run while the process
// exits.
Listeners& listeners() {
    static auto* all = new Listeners;
    return *all;
}

// Calls every listener; false when there is none, and the request then takes its default course.
// With `hold`, returns only once the last listener is gone.
bool request_end(std::string_view what, bool hold) {
    Listeners& all = listeners();
    {
        std::lock_guard lock(all.mutex);
        if (all.callbacks.empty()) return false;
        // Under the lock, so that no callback runs after its listener has gone.
        for (const auto* callback : all.callbacks) (*callback)();
    }
    log::info(TARGET, "asked to end by {}", what);
    if (hold) {
        std::unique_lock lock(all.mutex);
        all.changed.wait(lock, [&] { return all.callbacks.empty(); });
    }
    return true;
}

std::string_view console_event_name(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
            return "Ctrl+C";
        case CTRL_BREAK_EVENT:
            return "Ctrl+Break";
        case CTRL_CLOSE_EVENT:
            return "the console window closing";
        case CTRL_LOGOFF_EVENT:
            return "the sign-out";
        case CTRL_SHUTDOWN_EVENT:
            return "the shutdown";
        default:
            return "a console event";
    }
}

BOOL WINAPI on_console_event(DWORD event) {
    // After these three the system ends the process as soon as the handler returns.
    const bool ends_process =
        event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT;
    return request_end(console_event_name(event), ends_process) ? TRUE : FALSE;
}

LRESULT CALLBACK session_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_QUERYENDSESSION:
            // Never in the way; the program finishes its work once the end is certain.
            return TRUE;
        case WM_ENDSESSION:
            // The session may end as soon as this returns.
            if (wparam)
                request_end(
                    (lparam & ENDSESSION_LOGOFF) ? "the sign-out" : "the end of the session", true);
            return 0;
        default:
            return DefWindowProcW(window, message, wparam, lparam);
    }
}

// Empty on success, else why the window could not be made.
std::string make_session_window() {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = session_window_proc;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = SESSION_WINDOW_CLASS;
    if (!RegisterClassExW(&window_class)) return error_text(GetLastError());
    if (!CreateWindowExW(0, SESSION_WINDOW_CLASS, L"brenvik", WS_POPUP, 0, 0, 0, 0, nullptr,
                         nullptr, window_class.hInstance, nullptr))
        return error_text(GetLastError());
    return {};
}

// Once per process: the console handler, and the session window with its thread, which runs
// until the process ends.
void start_listening() {
    if (!SetConsoleCtrlHandler(on_console_event, TRUE))
        log::warn(TARGET, "console events will end the program at once: {}",
                  error_text(GetLastError()));
    // The thread keeps its own reference to the promise, which it still uses after setting it.
    auto made = std::make_shared<std::promise<std::string>>();
    std::future<std::string> result = made->get_future();
    spawn_detached("session", [made] {
        const std::string failure = make_session_window();
        made->set_value(failure);
        if (!failure.empty()) return;
        MSG msg;
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    });
    if (const std::string failure = result.get(); !failure.empty())
        log::warn(TARGET, "the end of the session will end the program at once: {}", failure);
}

}  // namespace

EndRequests::EndRequests(std::function<void()> on_request) : on_request_(std::move(on_request)) {}

std::unique_ptr<EndRequests> EndRequests::listen(std::function<void()> on_request) {
    static std::once_flag started;
    std::call_once(started, start_listening);
    std::unique_ptr<EndRequests> listener(new EndRequests(std::move(on_request)));
    Listeners& all = listeners();
    std::lock_guard lock(all.mutex);
    all.callbacks.push_back(&listener->on_request_);
    return listener;
}

EndRequests::~EndRequests() {
    Listeners& all = listeners();
    {
        std::lock_guard lock(all.mutex);
        std::erase(all.callbacks, &on_request_);
    }
    all.changed.notify_all();
}

}  // namespace brenvik::platform::windows
