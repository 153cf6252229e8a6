#include <time.h>

#include <cerrno>

#include "clock/clock.hpp"
#include "platform/pacing.hpp"

namespace brenvik::platform {

namespace {

// `clock_now` counts CLOCK_MONOTONIC in 100-ns units, so a due time converts to an absolute
// deadline of that clock and a late wake-up never shifts the next one.
class MonotonicTimer final : public FrameTimer {
  public:
    bool wait_until(int64_t due_ticks) override {
        const timespec deadline{static_cast<time_t>(due_ticks / TICKS_PER_SECOND),
                                static_cast<long>(due_ticks % TICKS_PER_SECOND * 100)};
        int r;
        while ((r = ::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr)) ==
               EINTR) {
        }
        return r == 0;
    }
};

}  // namespace

Result<std::unique_ptr<FrameTimer>> create_frame_timer() {
    return std::make_unique<MonotonicTimer>();
}

}  // namespace brenvik::platform
