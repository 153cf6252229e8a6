/*
 * Blocks a thread until a given reading of the clock, using a high-resolution waitable timer. The
 * factory creates the kernel timer and hands it to the object, which arms it anew for each wait
 * and closes it at the end.
 */
#include "platform/pacing.hpp"

#include <windows.h>

#include "clock/clock.hpp"
#include "platform/windows/error_text.hpp"

namespace brenvik::platform {

namespace {

// Windows 10 1803 and later; mingw-w64 10 does not declare it.
constexpr DWORD CREATE_WAITABLE_TIMER_HIGH_RESOLUTION_FLAG = 0x2;

class WaitableFrameTimer final : public FrameTimer {
  public:
    explicit WaitableFrameTimer(HANDLE timer) : timer_(timer) {}
    ~WaitableFrameTimer() override { CloseHandle(timer_); }
    WaitableFrameTimer(const WaitableFrameTimer&) = delete;
    WaitableFrameTimer& operator=(const WaitableFrameTimer&) = delete;

    // True means the due time has come, at once if it had already passed; false means the timer
    // could not be set or the wait failed.
    bool wait_until(int64_t due_ticks) override {
        const int64_t remaining = due_ticks - clock_now();
        if (remaining <= 0) return true;
        // A negative due time is relative, in 100-ns units.
        LARGE_INTEGER due{};
        // Clock ticks go in unconverted, so they must be 100-ns units too: 166,667 remaining ticks
        // become -166,667, about 16.7 ms.
        due.QuadPart = -remaining;
        if (!SetWaitableTimer(timer_, &due, 0, nullptr, nullptr, FALSE)) return false;
        return WaitForSingleObject(timer_, INFINITE) == WAIT_OBJECT_0;
    }

  private:
    HANDLE timer_;
};

}  // namespace

Result<std::unique_ptr<FrameTimer>> create_frame_timer() {
    // Without the manual-reset flag, a finished wait resets the timer. A system that does not know
    // the high-resolution flag fails here, and the caller gets the error instead of a coarser
    // timer.
    HANDLE timer = CreateWaitableTimerExW(
        nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION_FLAG, TIMER_ALL_ACCESS);
    if (!timer) return make_error(windows::error_text(GetLastError()));
    return std::make_unique<WaitableFrameTimer>(timer);
}

}  // namespace brenvik::platform
