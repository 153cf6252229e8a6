/*
 * Waits for a request that the process end, by polling the descriptor the stop signals are read
 * from. The constructor takes the signals over, wait() sleeps in poll until one is read or the
 * time is up, and the destructor closes the descriptor. A request once seen is remembered, so
 * later waits return true at once.
 */
#include "platform/stop_requests.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <thread>

#include "platform/linux/stop_signals.hpp"

namespace brenvik::platform {

namespace {

using SteadyClock = std::chrono::steady_clock;

class SignalStopRequests final : public StopRequests {
  public:
    SignalStopRequests() : fd_(take_stop_signals()) {}
    ~SignalStopRequests() override {
        if (fd_ >= 0) ::close(fd_);
    }

    bool wait(std::optional<std::chrono::milliseconds> timeout) override {
        // A deadline beyond what the clock can count is no limit at all.
        const auto now = SteadyClock::now();
        std::optional<SteadyClock::time_point> deadline;
        if (timeout && *timeout < std::chrono::duration_cast<std::chrono::milliseconds>(
                                      SteadyClock::time_point::max() - now))
            deadline = now + *timeout;
        while (!requested_) {
            int wait_ms = -1;
            if (deadline) {
                // Rounded up: 0.3 ms left becomes a wait of 1 ms, where rounding down would give 0
                // and end the wait before its deadline.
                const auto left =
                    std::chrono::ceil<std::chrono::milliseconds>(*deadline - SteadyClock::now());
                if (left.count() <= 0) break;
                wait_ms = static_cast<int>(std::min<int64_t>(left.count(), INT_MAX));
            }
            if (fd_ < 0) {
                // Nothing to listen to: a request ends the process by itself.
                std::this_thread::sleep_for(
                    std::chrono::milliseconds(wait_ms < 0 ? INT_MAX : wait_ms));
                continue;
            }
            pollfd p{fd_, POLLIN, 0};
            // A poll that timed out or was interrupted leads back to the loop, which works out the
            // time left anew.
            if (::poll(&p, 1, wait_ms) > 0 && read_stop_signal(fd_)) requested_ = true;
        }
        return requested_;
    }

  private:
    int fd_;
    bool requested_ = false;
};

}  // namespace

std::unique_ptr<StopRequests> StopRequests::listen() {
    return std::make_unique<SignalStopRequests>();
}

}  // namespace brenvik::platform
