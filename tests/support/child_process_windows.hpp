#pragma once
// A program started by a whole-program test on Windows, with its standard output and error read
// into memory as they come; it is ended when the object goes.

#include <windows.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace brenvik::testing_support {

using EnvChanges = std::map<std::string, std::optional<std::string>>;

// One command line from its arguments, quoted so that CommandLineToArgvW (and the C runtime)
// give them back unchanged.
std::wstring quote_command_line(const std::vector<std::string>& argv);

class ChildProcess {
  public:
    // `env` entries are added to (or, with an empty optional, removed from) this process's
    // environment; names compare without case, as Windows does.
    ChildProcess(const std::wstring& command_line, const EnvChanges& env = {},
                 const std::string& working_dir = {});
    ChildProcess(const std::vector<std::string>& argv, const EnvChanges& env = {},
                 const std::string& working_dir = {})
        : ChildProcess(quote_command_line(argv), env, working_dir) {}
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Posts WM_QUIT to the program's main thread, which ends its message loop. Retries until the
    // thread has a message queue; false when it never had one within `limit`.
    bool post_quit(std::chrono::milliseconds limit = std::chrono::seconds(10));

    // The exit status once the program has ended and its output is read; nullopt after `limit`.
    std::optional<int> wait(std::chrono::milliseconds limit);

    std::string out() const;
    std::string err() const;

  private:
    struct Output {
        mutable std::mutex mutex;
        std::string text;
    };

    HANDLE process_ = nullptr;
    DWORD main_thread_id_ = 0;
    std::unique_ptr<Output> out_ = std::make_unique<Output>();
    std::unique_ptr<Output> err_ = std::make_unique<Output>();
    std::vector<std::thread> readers_;
};

}  // namespace brenvik::testing_support
