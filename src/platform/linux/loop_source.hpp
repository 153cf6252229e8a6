#pragma once
// Backend-internal: the Linux message loop waits with poll on the descriptors of the shell's
// services (tray, menu, hotkeys, notifications) and dispatches them on the main thread.

#include "platform/message_loop.hpp"

namespace brenvik::platform {

// A service's descriptor. Every call comes on the loop's thread: before each wait the loop asks
// for the descriptor, the events it wants and its timeout; it calls `dispatch` when the
// descriptor is ready or the timeout has passed.
class LoopSource {
  public:
    virtual ~LoopSource() = default;
    virtual int fd() = 0;
    virtual short poll_events() = 0;  // POLLIN, POLLOUT
    virtual int timeout_ms() = 0;     // -1 for none
    virtual void dispatch() = 0;
};

// The part of a Linux message loop that the services register with (the loop itself, or a test's
// fake).
class SourceLoop {
  public:
    virtual ~SourceLoop() = default;
    // The source stays registered until removed; it must outlive its registration.
    virtual void add_source(LoopSource* source) = 0;
    virtual void remove_source(LoopSource* source) = 0;
};

// The sources of a message loop of this backend; a loop of any other kind is a broken invariant.
SourceLoop& source_loop(MessageLoop& loop);

}  // namespace brenvik::platform
