/*
 * Runs an Xvfb of the test's own and changes its monitors and modes. The constructor tries random
 * display numbers until start succeeds, and leaves display_ empty if none does. start counts the
 * server as up only when it has written the expected number into a pipe. Client programs run as
 * child processes with DISPLAY set for them, while set_monitor opens a short connection itself.
 * DisplayOfTheTest is separate: it changes this process's own DISPLAY and puts it back.
 */
#include "support/x_server.hpp"

#include <poll.h>
#include <unistd.h>
#include <xcb/randr.h>

#include <cstdlib>
#include <random>

#include "support/process.hpp"

namespace brenvik::testing_support {

std::vector<std::string> full_hd_screen() {
    return {"-screen", "0", "1920x1080x24", "+extension", "MIT-SHM", "+extension", "RANDR"};
}

PrivateXServer::PrivateXServer(std::vector<std::string> args) : args_(std::move(args)) {
    std::random_device seed;
    std::mt19937 random(seed());
    for (int attempt = 0; attempt < 20 && display_.empty(); ++attempt)
        if (start(std::uniform_int_distribution<int>(100, 999)(random))) break;
}

bool PrivateXServer::start_again() {
    // Copied first because a failed start clears display_. After such a failure there is no number
    // left to reuse, so later calls return false.
    const std::string previous = display_;
    server_.reset();
    return !previous.empty() && start(std::stoi(previous.substr(1)));
}

bool PrivateXServer::start(int number) {
    int fds[2];
    if (::pipe(fds) != 0) return false;
    // -noreset: the server would otherwise start over whenever its last client leaves.
    std::vector<std::string> argv = {"Xvfb",       ":" + std::to_string(number),
                                     "-displayfd", std::to_string(fds[1]),
                                     "-nolisten",  "tcp",
                                     "-noreset"};
    argv.insert(argv.end(), args_.begin(), args_.end());
    // The server inherits the pipe's write end. Our copy is closed right after, or the read below
    // would never see end of file when the server dies early.
    server_ = std::make_unique<BackgroundProcess>(argv);
    ::close(fds[1]);
    // The server writes its number once it accepts connections; a number in use ends it.
    std::string ready;
    pollfd p{fds[0], POLLIN, 0};
    char buf[32];
    // The 20 seconds apply to each wait, not to the whole start. Running out of time leaves the
    // line incomplete, which the comparison below treats as failure.
    while (::poll(&p, 1, 20'000) > 0) {
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        ready.append(buf, static_cast<size_t>(n));
        if (ready.find('\n') != std::string::npos) break;
    }
    ::close(fds[0]);
    // For display 417 the text must be exactly "417" and a newline; an early exit leaves it empty.
    if (ready != std::to_string(number) + "\n") {
        server_.reset();
        display_.clear();
        return false;
    }
    display_ = ":" + std::to_string(number);
    return true;
}

int PrivateXServer::run(const std::vector<std::string>& argv) const {
    return run_process(argv, {{"DISPLAY", display_}}).exit_status;
}

bool PrivateXServer::add_mode_1280x720() const {
    // The timings give 60 Hz: 74.25 MHz / (1650 x 750). The mode must exist before it can be added
    // to the output, so a failure of the first command skips the second.
    return run({"xrandr", "--newmode", "1280x720", "74.25", "1280", "1390", "1430", "1650", "720",
                "725", "730", "750"}) == 0 &&
           run({"xrandr", "--addmode", "screen", "1280x720"}) == 0;
}

bool PrivateXServer::set_monitor(const std::string& name, int16_t x, int16_t y, uint16_t width,
                                 uint16_t height) const {
    xcb_connection_t* c = xcb_connect(display_.c_str(), nullptr);
    bool done = false;
    if (!xcb_connection_has_error(c)) {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        // Tells the server that this client speaks RandR 1.5, the version that brought monitor
        // requests. The answer itself is not used.
        std::free(xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 5), nullptr));
        // The 0 makes the server create the atom if the name is new.
        xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
            c, xcb_intern_atom(c, 0, static_cast<uint16_t>(name.size()), name.c_str()), nullptr);
        if (atom) {
            xcb_randr_monitor_info_t m{};
            m.name = atom->atom;
            m.x = x;
            m.y = y;
            m.width = width;
            m.height = height;
            // The millimetres are only plausible: 1920 pixels become 480 mm, about 102 dpi.
            m.width_in_millimeters = width / 4;
            m.height_in_millimeters = height / 4;
            // The server refuses a name in use, so the old one goes first; both requests leave
            // in one write, which the server handles in one go.
            xcb_randr_delete_monitor(c, root, atom->atom);
            // A null error means success. Only this request is checked, so deleting a name that
            // did not exist yet does not make the call fail.
            xcb_generic_error_t* error =
                xcb_request_check(c, xcb_randr_set_monitor_checked(c, root, &m));
            done = error == nullptr;
            std::free(error);
            std::free(atom);
        }
    }
    xcb_disconnect(c);
    return done;
}

DisplayOfTheTest::DisplayOfTheTest(const std::string& display) {
    // Copied into a string, since the setenv below may invalidate getenv's pointer. No value at
    // all stays distinct from an empty one, so the destructor can restore either.
    if (const char* old = std::getenv("DISPLAY")) old_ = old;
    ::setenv("DISPLAY", display.c_str(), 1);
}

DisplayOfTheTest::~DisplayOfTheTest() {
    if (old_) {
        ::setenv("DISPLAY", old_->c_str(), 1);
    } else {
        ::unsetenv("DISPLAY");
    }
}

}  // namespace brenvik::testing_support
