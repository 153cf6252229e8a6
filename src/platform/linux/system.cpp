#include "platform/system.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "base/paths.hpp"
#include "platform/linux/errno_text.hpp"

namespace brenvik::platform {

Result<std::vector<std::string>> command_line(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

bool attach_parent_console() {
    // Standard error on a terminal or a pipe stands for a console; anything else (closed, a file
    // or the journal's socket at sign-in) counts as none.
    if (::isatty(STDERR_FILENO)) return true;
    struct stat st {};
    return ::fstat(STDERR_FILENO, &st) == 0 && S_ISFIFO(st.st_mode);
}

Result<void> init_system_runtime() {
    // The AV1 software encoder writes some twenty lines of banner per open straight to standard
    // error, past the log; its own variable keeps it to errors unless the user set it. Set here,
    // before any thread reads the environment.
    ::setenv("SVT_LOG", "1", 0);
    return {};
}

std::string app_data_dir() {
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/') return xdg;
    if (const char* home = std::getenv("HOME"); home && home[0] != '\0')
        return join_path(home, ".config");
    return {};
}

Result<std::string> executable_path() {
    std::string buffer(4096, '\0');
    for (;;) {
        const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) return make_error(errno_text(errno));
        if (static_cast<std::size_t>(n) < buffer.size()) {
            buffer.resize(static_cast<std::size_t>(n));
            return buffer;
        }
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace brenvik::platform
