#include "platform/system.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "base/paths.hpp"

namespace brenvik::platform {

bool attach_parent_console() {
    // Standard error on a terminal or a pipe stands for a console; anything else (closed, a file
    // or the journal's socket at sign-in) counts as none.
    if (::isatty(STDERR_FILENO)) return true;
    struct stat st {};
    return ::fstat(STDERR_FILENO, &st) == 0 && S_ISFIFO(st.st_mode);
}

std::string app_data_dir() {
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/') return xdg;
    if (const char* home = std::getenv("HOME"); home && home[0] != '\0')
        return join_path(home, ".config");
    return {};
}

std::string executable_path() {
    std::string buf(4096, '\0');
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n <= 0 || static_cast<size_t>(n) >= buf.size()) return {};
    buf.resize(static_cast<size_t>(n));
    return buf;
}

}  // namespace brenvik::platform
