/*
 * Turns SIGTERM, SIGINT and SIGHUP into records read from a descriptor, and gives child processes
 * an empty signal mask. take_stop_signals has to run before other threads start, or a thread
 * without the block could still be ended by a signal.
 */
#include "platform/linux/stop_signals.hpp"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstring>

#include "log/log.hpp"

namespace brenvik::platform {

namespace {

sigset_t stop_signal_set() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    return set;
}

}  // namespace

int take_stop_signals() {
    const sigset_t set = stop_signal_set();
    // Made before the signals are blocked, so that a failure leaves them ending the process
    // rather than pending unread for ever.
    const int fd = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    if (fd < 0) return -1;
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
    return fd;
}

bool read_stop_signal(int fd) {
    signalfd_siginfo info{};
    // With nothing pending the non-blocking read fails at once, and the answer is false.
    if (::read(fd, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) return false;
    const char* name = sigabbrev_np(static_cast<int>(info.ssi_signo));
    log::info("brenvik::platform", "asked to end by SIG{}", name ? name : "?");
    return true;
}

void unblock_signals_in_child() {
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

void clear_signal_mask(posix_spawnattr_t& attr) {
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    // The flag is added to those already set on `attr`, which would otherwise be lost. Without it
    // posix_spawn ignores the mask stored above.
    short flags = 0;
    posix_spawnattr_getflags(&attr, &flags);
    posix_spawnattr_setflags(&attr, static_cast<short>(flags | POSIX_SPAWN_SETSIGMASK));
}

}  // namespace brenvik::platform
