// The Windows message loop: the thread timer, the wake-up, quit, the windows of the thread
// dispatched inside the wait, and the system's requests to end.

#include "platform/message_loop.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include "platform/message_loop_contract.hpp"
#include "platform/windows/child_process.hpp"
#include "platform/windows/end_support.hpp"
#include "platform/windows/wine.hpp"
#include "support/memory_sink.hpp"

namespace brenvik::platform {
namespace {

using namespace std::chrono_literals;
using Message = MessageLoop::Message;
using SteadyClock = std::chrono::steady_clock;
using testing_support::make_loop;

// A message-only window of the calling thread, as the tray and hotkey services make them; each
// message it receives goes to `on_message`.
class ServiceWindow {
  public:
    ServiceWindow() {
        WNDCLASSW window_class{};
        window_class.lpfnWndProc = procedure;
        window_class.hInstance = GetModuleHandleW(nullptr);
        window_class.lpszClassName = L"brenvik-test-service";
        RegisterClassW(&window_class);  // fails harmlessly when a test before made it
        window_ = CreateWindowExW(0, window_class.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                  nullptr, window_class.hInstance, this);
        EXPECT_NE(window_, nullptr);
    }
    ~ServiceWindow() { DestroyWindow(window_); }
    HWND get() const { return window_; }

    std::function<void(UINT message)> on_message;

  private:
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
        if (message == WM_NCCREATE) {
            auto* self = static_cast<ServiceWindow*>(
                reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
            SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
        }
        auto* self = reinterpret_cast<ServiceWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (self && self->on_message && (message >= WM_USER || message == WM_TIMER))
            self->on_message(message);
        return DefWindowProcW(window, message, wparam, lparam);
    }

    HWND window_ = nullptr;
};

TEST(WindowsMessageLoop, WakeFromAnotherThreadEndsTheWait) {
    testing_support::expect_wake_ups_end_the_wait(*make_loop());
}

TEST(WindowsMessageLoop, QuitEndsTheWaitOnce) {
    auto loop = make_loop();
    testing_support::expect_quit_once_and_first(*loop);
    // WM_QUIT from anyone on the thread (a service, a modal loop handing it on) is quit too.
    PostQuitMessage(0);
    EXPECT_EQ(loop->wait(), Message::Quit);
    loop->waker()->wake();
    EXPECT_EQ(loop->wait(), Message::Wake);
}

TEST(WindowsMessageLoop, MissedTicksArriveAsOne) {
    auto loop = make_loop();
    ASSERT_TRUE(loop->start_timer(100));
    // Busy for several periods.
    std::this_thread::sleep_for(650ms);
    EXPECT_EQ(loop->wait(), Message::Tick);
    // Had the missed ticks queued up, the next one would be there at once.
    const auto start = SteadyClock::now();
    EXPECT_EQ(loop->wait(), Message::Tick);
    EXPECT_GE(SteadyClock::now() - start, 40ms);
}

TEST(WindowsMessageLoop, TimerNeedsAPeriod) {
    auto loop = make_loop();
    EXPECT_FALSE(loop->start_timer(0));
}

TEST(WindowsMessageLoop, WindowsOfTheThreadAreDispatchedInsideTheWait) {
    auto loop = make_loop();
    ServiceWindow service;
    std::vector<UINT> seen;
    // The service's handler wakes the loop, as the handlers of the tray and hotkeys do.
    service.on_message = [&](UINT message) {
        seen.push_back(message);
        if (message == WM_USER + 1) loop->waker()->wake();
    };
    PostMessageW(service.get(), WM_USER + 1, 0, 0);
    EXPECT_EQ(loop->wait(), Message::Wake);
    EXPECT_EQ(seen, std::vector<UINT>{WM_USER + 1});

    // A timer of a window is that window's: dispatched to it, no tick of the loop.
    seen.clear();
    service.on_message = [&](UINT message) {
        seen.push_back(message);
        KillTimer(service.get(), 7);
        loop->post_quit();
    };
    ASSERT_NE(SetTimer(service.get(), 7, 10, nullptr), 0u);
    EXPECT_EQ(loop->wait(), Message::Quit);
    EXPECT_EQ(seen, std::vector<UINT>{WM_TIMER});
}

TEST(WindowsMessageLoop, AWakeUpThatAModalLoopDroppedStillEndsTheWait) {
    auto loop = make_loop();
    ServiceWindow service;
    service.on_message = [&](UINT) {
        loop->waker()->wake();
        // A modal loop (a menu, a message box) takes thread messages and drops them.
        MSG msg;
        while (PeekMessageW(&msg, nullptr, WM_APP, WM_APP, PM_REMOVE)) {
        }
    };
    PostMessageW(service.get(), WM_USER + 1, 0, 0);
    EXPECT_EQ(loop->wait(), Message::Wake);
}

TEST(WindowsMessageLoop, WakerOutlivesTheLoop) {
    std::shared_ptr<Waker> waker;
    {
        auto loop = make_loop();
        waker = loop->waker();
        waker->wake();  // left in the queue, never waited for
    }
    waker->wake();  // does nothing
    // A later loop of the same thread sees neither as its own wake-up.
    auto other = make_loop();
    ASSERT_TRUE(other->start_timer(20));
    EXPECT_EQ(other->wait(), Message::Tick);
    other->waker()->wake();
    EXPECT_EQ(other->wait(), Message::Wake);
}

TEST(WindowsMessageLoop, TheEndOfTheSessionIsQuit) {
    struct Case {
        LPARAM flags;
        const char* line;
    };
    const Case cases[] = {
        {ENDSESSION_LOGOFF, "asked to end by the sign-out"},
        {0, "asked to end by the end of the session"},
    };
    for (const auto& c : cases) {
        auto* sink = testing_support::install_memory_sink();
        auto loop = make_loop();
        const HWND window = testing_support::own_session_window();
        ASSERT_NE(window, nullptr);
        // The program never stands in the way of the end.
        DWORD_PTR answer = 0;
        ASSERT_NE(
            SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, c.flags, SMTO_BLOCK, 5000, &answer),
            0);
        EXPECT_EQ(answer, TRUE);
        // A session end that another program cancelled is nothing.
        ASSERT_NE(
            SendMessageTimeoutW(window, WM_ENDSESSION, FALSE, c.flags, SMTO_BLOCK, 5000, &answer),
            0);
        ASSERT_TRUE(loop->start_timer(10));
        EXPECT_EQ(loop->wait(), Message::Tick);
        {
            testing_support::SessionEnd end(TRUE, c.flags);
            // The timer goes on ticking until the request has come across from the session's
            // window.
            auto message = loop->wait();
            while (message == Message::Tick) message = loop->wait();
            EXPECT_EQ(message, Message::Quit);
            // The session may end once the answer is given, so it waits for the loop's owner to
            // finish.
            std::this_thread::sleep_for(100ms);
            EXPECT_FALSE(end.answered());
            // The loop still serves the owner's last waits.
            loop->waker()->wake();
            message = loop->wait();
            while (message == Message::Tick) message = loop->wait();
            EXPECT_EQ(message, Message::Wake);
            loop.reset();
        }
        const auto lines = sink->lines();
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [&](const std::string& l) {
                                    return testing_support::message_of(l) == c.line;
                                }),
                  1);
    }
    // With no loop listening the end is answered at once.
    DWORD_PTR answer = 0;
    EXPECT_NE(SendMessageTimeoutW(testing_support::own_session_window(), WM_ENDSESSION, TRUE, 0,
                                  SMTO_BLOCK, 5000, &answer),
              0);
}

// In a child with a console of its own (with no window): a console control event raised in it
// makes the wait return Quit.
const bool console_role =
    testing_support::add_child_role("loop-console", [](std::string_view event) {
        auto loop = MessageLoop::create();
        if (!loop || !(*loop)->start_timer(10'000)) return 2;
        // Ctrl+Break goes to a process group, which the child leads.
        const bool ctrl_break = event == "break";
        if (!GenerateConsoleCtrlEvent(ctrl_break ? CTRL_BREAK_EVENT : CTRL_C_EVENT,
                                      ctrl_break ? GetCurrentProcessId() : 0))
            return 3;
        // A tick first means the event never came.
        return (*loop)->wait() == Message::Quit ? 0 : 1;
    });

TEST(WindowsMessageLoop, ConsoleControlEventsAreQuit) {
    EXPECT_EQ(testing_support::run_child("loop-console:c", CREATE_NO_WINDOW), 0u);
    // Wine raises no Ctrl+Break (GenerateConsoleCtrlEvent fails), whatever the process group.
    if (testing_support::running_under_wine()) return;
    EXPECT_EQ(testing_support::run_child("loop-console:break",
                                         CREATE_NO_WINDOW | CREATE_NEW_PROCESS_GROUP),
              0u);
}

}  // namespace
}  // namespace brenvik::platform
