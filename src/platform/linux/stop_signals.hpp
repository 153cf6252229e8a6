#pragma once
// SIGTERM (a logout, a plain kill), SIGINT (Ctrl+C) and SIGHUP (the terminal went away) ask the
// program to end. Where the program takes them, they are blocked and read from a signalfd, so
// that no thread is interrupted and the main thread decides when the process ends.

#include <spawn.h>

namespace brenvik::platform {

// Blocks the three signals in the calling thread (threads started later inherit the mask) and
// returns a non-blocking descriptor that reads them. When no descriptor can be made, nothing is
// blocked, the signals keep ending the process, and the result is -1.
int take_stop_signals();

// Reads one pending stop signal and logs it; false when none was pending.
bool read_stop_signal(int fd);

// Programs that the process starts get an empty signal mask, whatever the starting thread
// blocks. `unblock_signals_in_child` is async-signal-safe, for use between fork and exec.
void unblock_signals_in_child();
void clear_signal_mask(posix_spawnattr_t& attr);

}  // namespace brenvik::platform
