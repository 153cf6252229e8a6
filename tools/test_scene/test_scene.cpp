// Paints the test pattern over the whole display of $DISPLAY and keeps its bar moving until it is
// ended by a signal.

#include <unistd.h>
#include <csignal>

#include "support/x_painter.hpp"

int main() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGHUP);
    // Blocked before the painter's thread starts, so that only sigwait sees them.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    brenvik::testing_support::XPainter painter;
    painter.paint_quadrants();
    painter.start_bars(16);
    int received = 0;
    sigwait(&signals, &received);
    painter.stop_bars();
    return 0;
}
