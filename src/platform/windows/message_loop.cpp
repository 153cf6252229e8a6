// The main thread's message queue: GetMessageW dispatches the windows of the tray, menu and hotkey
// services, a thread timer gives the ticks, and WM_APP posted to the thread is the wake-up.

#include "platform/message_loop.hpp"

#include <windows.h>

#include <atomic>
#include <mutex>
#include <utility>

#include "base/panic.hpp"
#include "platform/windows/end_requests.hpp"
#include "platform/windows/error_text.hpp"

namespace brenvik::platform {

namespace {

// What the loop shares with its wakers and the end requests. A wake-up is the flag; the posted
// message only ends a blocked wait. So a message that a modal loop (a menu, a message box) takes
// and drops loses nothing: the flag is seen once that loop has returned.
struct Shared {
    explicit Shared(DWORD id) : thread(id) {}

    // Sets the flag and posts when it was clear; does nothing once the loop is gone.
    void wake() {
        std::lock_guard lock(mutex);
        if (!alive) return;
        if (!woken.exchange(true)) PostThreadMessageW(thread, WM_APP, 0, 0);
    }

    const DWORD thread;
    std::atomic<bool> woken{false};
    std::atomic<bool> end_requested{false};
    std::mutex mutex;
    bool alive = true;  // under `mutex`
};

class ThreadWaker final : public Waker {
  public:
    explicit ThreadWaker(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    void wake() override { shared_->wake(); }

  private:
    std::shared_ptr<Shared> shared_;
};

class WindowsMessageLoop final : public MessageLoop {
  public:
    explicit WindowsMessageLoop(std::shared_ptr<Shared> shared)
        : shared_(std::move(shared)), waker_(std::make_shared<ThreadWaker>(shared_)) {
        end_requests_ = windows::EndRequests::listen([s = shared_] {
            s->end_requested = true;
            s->wake();
        });
    }

    ~WindowsMessageLoop() override {
        end_requests_.reset();
        {
            std::lock_guard lock(shared_->mutex);
            shared_->alive = false;
        }
        if (timer_) KillTimer(nullptr, timer_);
    }

    Result<void> start_timer(uint32_t period_ms) override {
        if (period_ms == 0) return make_error("a timer period of 0 ms is not possible");
        if (timer_) KillTimer(nullptr, std::exchange(timer_, 0));
        // A thread timer: its WM_TIMER carries no window. The system makes that message only
        // when the queue is otherwise empty and holds at most one, so missed ticks coalesce.
        timer_ = SetTimer(nullptr, 0, period_ms, nullptr);
        if (!timer_)
            return make_error("the loop timer could not be started: {}",
                              windows::error_text(GetLastError()));
        return {};
    }

    Message wait() override {
        for (;;) {
            if (std::exchange(quit_, false)) return Message::Quit;
            if (shared_->end_requested.exchange(false)) return Message::Quit;
            if (shared_->woken.exchange(false)) return Message::Wake;

            MSG msg;
            const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
            if (got == 0) return Message::Quit;  // WM_QUIT
            if (got < 0) panic("GetMessageW failed: " + windows::error_text(GetLastError()));
            if (!msg.hwnd && msg.message == WM_APP) continue;  // the flag says what it means
            if (!msg.hwnd && msg.message == WM_TIMER && timer_ && msg.wParam == timer_)
                return Message::Tick;
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }

    std::shared_ptr<Waker> waker() override { return waker_; }

    void post_quit() override { quit_ = true; }

  private:
    std::shared_ptr<Shared> shared_;
    std::shared_ptr<ThreadWaker> waker_;
    std::unique_ptr<windows::EndRequests> end_requests_;
    UINT_PTR timer_ = 0;
    bool quit_ = false;
};

}  // namespace

Result<std::unique_ptr<MessageLoop>> MessageLoop::create() {
    // A thread gets its message queue with its first message call; without one, posts from other
    // threads fail.
    MSG msg;
    PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
    return std::make_unique<WindowsMessageLoop>(std::make_shared<Shared>(GetCurrentThreadId()));
}

}  // namespace brenvik::platform
