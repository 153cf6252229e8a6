#pragma once
// The benchmarks' run of the tray application with a configuration folder of their own.

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace brenvik::bench {

// Starts `binary` with $XDG_CONFIG_HOME at `config_home` and its output discarded.
inline pid_t start_tray_app(const char* binary, const std::filesystem::path& config_home) {
    const pid_t pid = fork();
    if (pid == 0) {
        setenv("XDG_CONFIG_HOME", config_home.c_str(), 1);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        execl(binary, binary, static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

}  // namespace brenvik::bench
