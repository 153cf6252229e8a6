// Opening a folder or file through xdg-open.

#include "platform/open.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "platform/linux/errno_text.hpp"

namespace brenvik::platform {

Result<void> open_in_file_manager(const std::string& path) {
    if (path.empty()) return make_error("there is no path to open");
    // A path that starts with a dash would read as an option of xdg-open.
    const std::string argument = path.starts_with('-') ? "./" + path : path;
    std::vector<char*> argv = {const_cast<char*>("xdg-open"), const_cast<char*>(argument.c_str()),
                               nullptr};

    // The grandchild reports a failed exec through the pipe; a successful exec closes it.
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
        ::setsid();
        // The opener may wait for the program it starts, so it runs detached and nobody waits.
        const pid_t grandchild = ::fork();
        if (grandchild != 0) ::_exit(grandchild < 0 ? 1 : 0);
        const int null_fd = ::open("/dev/null", O_RDONLY);
        if (null_fd >= 0) ::dup2(null_fd, STDIN_FILENO);
        ::execvp(argv[0], argv.data());
        const int error = errno;
        [[maybe_unused]] ssize_t written = ::write(report[1], &error, sizeof error);
        ::_exit(127);
    }
    ::close(report[1]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    int exec_error = 0;
    ssize_t n;
    while ((n = ::read(report[0], &exec_error, sizeof exec_error)) < 0 && errno == EINTR) {
    }
    ::close(report[0]);
    if (n == static_cast<ssize_t>(sizeof exec_error)) {
        return make_error("xdg-open could not be started: {}", errno_text(exec_error));
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return make_error("xdg-open could not be started: the process could not be made");
    }
    return {};
}

}  // namespace brenvik::platform
