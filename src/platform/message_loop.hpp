#pragma once
// The main thread's message loop: a thread timer whose ticks coalesce, a wake-up that any thread
// can post, and quit. The shell's services (tray, menu, hotkeys, notifications) that a backend
// drives from this loop are dispatched on the main thread inside the wait. The system's request
// that the program end (a logout, an interrupt from the terminal) arrives as quit too.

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

    // From here on the system's requests to end no longer end the process at once: each makes a
    // wait return Quit. Made on the main thread before it starts other threads.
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
