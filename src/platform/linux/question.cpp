#include "platform/question.hpp"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "base/paths.hpp"
#include "platform/linux/stop_signals.hpp"

extern char** environ;

namespace brenvik::platform {

namespace {

// The program's full path from PATH, or empty.
std::string find_program(std::string_view name) {
    const char* path = std::getenv("PATH");
    std::string_view rest = path ? path : "";
    while (!rest.empty()) {
        const size_t colon = rest.find(':');
        const std::string_view dir = rest.substr(0, colon);
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        if (dir.empty()) continue;  // the current folder is never searched
        std::string candidate = join_path(std::string(dir), std::string(name));
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return {};
}

// Runs the program with these arguments, without a shell; true when it exits with status 0.
bool exits_with_yes(const std::string& program, std::vector<std::string> args) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    posix_spawnattr_t attr;
    if (posix_spawnattr_init(&attr) != 0) return false;
    clear_signal_mask(attr);
    const int spawned = ::posix_spawn(&pid, program.c_str(), nullptr, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    if (spawned != 0) return false;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

bool ask_yes_no(const std::string& caption, const std::string& text) {
    // No is the default button, and the text is shown as it is, never read as markup.
    if (auto zenity = find_program("zenity"); !zenity.empty())
        return exits_with_yes(
            zenity, {"--question", "--no-markup", "--default-cancel", "--icon-name=dialog-warning",
                     "--title=" + caption, "--text=" + text});
    if (auto kdialog = find_program("kdialog"); !kdialog.empty())
        return exits_with_yes(kdialog, {"--title", caption, "--warningyesno", text});
    return false;
}

}  // namespace brenvik::platform
