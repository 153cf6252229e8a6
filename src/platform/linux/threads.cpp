#include "platform/threads.hpp"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

namespace brenvik::platform {

void set_thread_name(const std::string& name) {
    // The main thread's name is the process's name (top, ps, the bus's peer credentials), which
    // stays the program's own.
    if (::gettid() == ::getpid()) return;
    // The kernel keeps at most 15 bytes of a thread name.
    ::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str());
}

void raise_thread_priority() {
    // Needs a privilege most users lack; without it the thread keeps its priority.
    ::setpriority(PRIO_PROCESS, 0, -10);
}

}  // namespace brenvik::platform
