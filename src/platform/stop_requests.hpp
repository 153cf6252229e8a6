#pragma once
// The system's request that the program end (a logout, an interrupt from the terminal), for a
// main thread that runs no message loop.

#include <chrono>
#include <memory>
#include <optional>

namespace brenvik::platform {

class StopRequests {
  public:
    // From here on such a request no longer ends the process at once; `wait` reports it. Called
    // on the main thread before it starts other threads. Never fails: when the requests cannot
    // be taken they keep ending the process.
    static std::unique_ptr<StopRequests> listen();
    virtual ~StopRequests() = default;

    // Blocks until a request comes or `timeout` has passed (none: no limit); true when a
    // request has come, now or at an earlier wait.
    virtual bool wait(std::optional<std::chrono::milliseconds> timeout) = 0;
};

}  // namespace brenvik::platform
