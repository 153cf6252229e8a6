#include "support/background_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

namespace brenvik::testing_support {

BackgroundProcess::BackgroundProcess(const std::vector<std::string>& argv) {
    pid_ = ::fork();
    if (pid_ == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 1);
        ::dup2(null, 2);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
}

BackgroundProcess::~BackgroundProcess() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
}

std::string start_private_xvfb(std::unique_ptr<BackgroundProcess>& server,
                               const std::vector<std::string>& extra_args) {
    int fds[2];
    if (::pipe(fds) != 0) std::abort();
    std::vector<std::string> argv = {"Xvfb", "-displayfd", std::to_string(fds[1]), "-nolisten",
                                     "tcp"};
    argv.insert(argv.end(), extra_args.begin(), extra_args.end());
    server = std::make_unique<BackgroundProcess>(argv);
    ::close(fds[1]);
    std::string display;
    pollfd p{fds[0], POLLIN, 0};
    char buf[32];
    while (::poll(&p, 1, 20'000) > 0) {
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        display.append(buf, static_cast<size_t>(n));
        if (display.find('\n') != std::string::npos) break;
    }
    ::close(fds[0]);
    while (!display.empty() && (display.back() == '\n')) display.pop_back();
    return display.empty() ? std::string() : ":" + display;
}

}  // namespace brenvik::testing_support
