#pragma once
// The main thread's message loop: a thread timer whose ticks coalesce, a wake-up that any thread
// can post, and quit. The shell's services (tray, menu, hotkeys, notifications) that a backend
// drives from this loop are dispatched on the main thread inside the wait.

#include <cstdint>
#include <memory>

#include "base/error.hpp"

namespace brenvik::platform {

// Posts a wake-up to the loop from any thread; a failed post is ignored. Stays usable after the
// loop is gone (posts then do nothing).
class Waker {
public:
    virtual ~Waker() = default;
    virtual void wake() = 0;
};

class MessageLoop {
public:
    enum class Message { Tick, Wake, Quit };

    static Result<std::unique_ptr<MessageLoop>> create();
    virtual ~MessageLoop() = default;

    // Starts the thread timer; ticks that were missed while the thread was busy arrive as one.
    virtual Result<void> start_timer(uint32_t period_ms) = 0;
    // Blocks until a tick, a wake-up or quit, dispatching the shell's services meanwhile.
    virtual Message wait() = 0;
    virtual std::shared_ptr<Waker> waker() = 0;
    // The next `wait` returns Quit; loop thread only.
    virtual void post_quit() = 0;
};

}  // namespace brenvik::platform
