/*
 * Lets a thread sleep until the process is asked to end or a timeout passes. The end-request
 * callback raises a flag under a mutex and wakes the waiters; the flag is not lowered again, so
 * after a request each later wait returns true at once.
 */
#include "platform/stop_requests.hpp"

#include <condition_variable>
#include <mutex>

#include "platform/windows/end_requests.hpp"

namespace brenvik::platform {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Held by shared_ptr from both the listener's callback and the waiting object, so it lives as long
// as either needs it.
struct Flag {
    std::mutex mutex;
    std::condition_variable raised;
    bool requested = false;  // under `mutex`
};

class EndStopRequests final : public StopRequests {
  public:
    EndStopRequests()
        : flag_(std::make_shared<Flag>()), end_requests_(windows::EndRequests::listen([f = flag_] {
              {
                  std::lock_guard lock(f->mutex);
                  f->requested = true;
              }
              f->raised.notify_all();
          })) {}

    bool wait(std::optional<std::chrono::milliseconds> timeout) override {
        std::unique_lock lock(flag_->mutex);
        // Checked before sleeping and after each wake-up, so an earlier request is not missed and
        // a spurious wake-up does not end the wait.
        const auto requested = [&] { return flag_->requested; };
        // A deadline beyond what the clock can count is no limit at all.
        const auto now = SteadyClock::now();
        // Without this check, adding a huge timeout such as milliseconds::max() to `now` would
        // overflow.
        if (timeout && *timeout < std::chrono::duration_cast<std::chrono::milliseconds>(
                                      SteadyClock::time_point::max() - now))
            flag_->raised.wait_until(lock, now + *timeout, requested);
        else
            flag_->raised.wait(lock, requested);
        return flag_->requested;
    }

  private:
    // Declared before `end_requests_` because the callback copies it during construction.
    std::shared_ptr<Flag> flag_;
    std::unique_ptr<windows::EndRequests> end_requests_;
};

}  // namespace

std::unique_ptr<StopRequests> StopRequests::listen() {
    return std::make_unique<EndStopRequests>();
}

}  // namespace brenvik::platform
