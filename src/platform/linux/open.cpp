// Opening a folder or file through xdg-open.

#include "platform/open.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "base/thread.hpp"
#include "log/log.hpp"
#include "platform/linux/errno_text.hpp"
#include "platform/linux/stop_signals.hpp"

namespace brenvik::platform {

namespace {

// The opener may wait for the program it starts, so its end is awaited on a thread of its own,
// which reports a failure the opener itself found (no handler for the type, a missing path).
void report_exit_later(pid_t child, std::string path) {
    spawn_detached("opener", [child, path = std::move(path)] {
        int status = 0;
        while (::waitpid(child, &status, 0) < 0) {
            if (errno != EINTR) return;
        }
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return;
        const std::string how = WIFEXITED(status)
                                    ? fmt::format("exit status {}", WEXITSTATUS(status))
                                    : fmt::format("signal {}", WTERMSIG(status));
        log::warn("brenvik::platform", "xdg-open could not open {}: it ended with {}", path, how);
    });
}

}  // namespace

Result<void> open_in_file_manager(const std::string& path) {
    if (path.empty()) return make_error("there is no path to open");
    // A path that starts with a dash would read as an option of xdg-open.
    const std::string argument = path.starts_with('-') ? "./" + path : path;
    std::vector<char*> argv = {const_cast<char*>("xdg-open"), const_cast<char*>(argument.c_str()),
                               nullptr};

    // The child reports a failed exec through the pipe; a successful exec closes it.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        return make_error("xdg-open could not be started: {}", errno_text(errno));
    }
    const pid_t child = ::fork();
    if (child < 0) {
        const int error = errno;
        ::close(report[0]);
        ::close(report[1]);
        return make_error("xdg-open could not be started: {}", errno_text(error));
    }
    if (child == 0) {
        // Only async-signal-safe calls from here on: the parent may have other threads.
        ::close(report[0]);
        // Its own session: the opener and what it starts outlive the program and its terminal.
        ::setsid();
        unblock_signals_in_child();
        const int null_fd = ::open("/dev/null", O_RDONLY);
        if (null_fd >= 0) ::dup2(null_fd, STDIN_FILENO);
        ::execvp(argv[0], argv.data());
        const int error = errno;
        [[maybe_unused]] ssize_t written = ::write(report[1], &error, sizeof error);
        ::_exit(127);
    }
    ::close(report[1]);
    int exec_error = 0;
    ssize_t n;
    while ((n = ::read(report[0], &exec_error, sizeof exec_error)) < 0 && errno == EINTR) {
    }
    ::close(report[0]);
    if (n == static_cast<ssize_t>(sizeof exec_error)) {
        while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
        return make_error("xdg-open could not be started: {}", errno_text(exec_error));
    }
    report_exit_later(child, path);
    return {};
}

Result<void> open_text_file(const std::string& path) {
    // The desktop's opener picks a text editor itself; there is no fixed one to fall back on.
    return open_in_file_manager(path);
}

}  // namespace brenvik::platform
