#pragma once
// A PulseAudio of one test alone, on its own socket, with the null sink "private_sink", so killing
// it disturbs nobody. A null sink renders up to 2 s ahead while nothing asks for less, and unlike
// a sound card's sink it does not start over when a recording asks for less later: a recording
// started then would hear nothing for up to 2 s. A quiet recorder on its monitor keeps it in
// short steps, as a sound card's sink would be; it starts with the server and ends with it.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace brenvik::audio::e2e {

class PrivatePulse {
  public:
    // `tone`: the server plays a 1 kHz sine into its sink itself, at the latency a player that
    // asks for none gets.
    explicit PrivatePulse(bool tone = false) : socket_(dir_.file("native")), tone_(tone) {}
    ~PrivatePulse() { kill_now(); }
    PrivatePulse(const PrivatePulse&) = delete;
    PrivatePulse& operator=(const PrivatePulse&) = delete;

    std::string server() const { return "unix:" + socket_; }

    bool start() {
        const std::string home = "HOME=" + dir_.str();
        const std::string runtime = "XDG_RUNTIME_DIR=" + dir_.str();
        const std::string config = "XDG_CONFIG_HOME=" + dir_.str();
        const std::string protocol =
            "module-native-protocol-unix socket=" + socket_ + " auth-anonymous=1";
        const char* argv[] = {"pulseaudio",
                              "-n",
                              "--daemonize=no",
                              "--exit-idle-time=-1",
                              "--use-pid-file=no",
                              "--disallow-exit",
                              "-L",
                              protocol.c_str(),
                              "-L",
                              "module-null-sink sink_name=private_sink rate=48000 "
                              "format=float32le sink_properties=device.description=Private",
                              tone_ ? "-L" : nullptr,
                              "module-sine sink=private_sink frequency=1000",
                              nullptr};
        const char* path = std::getenv("PATH");
        const std::string path_entry = std::string("PATH=") + (path ? path : "/usr/bin:/bin");
        const char* env[] = {home.c_str(), runtime.c_str(), config.c_str(), path_entry.c_str(),
                             nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const int rc = posix_spawnp(&pid_, "pulseaudio", &actions, nullptr,
                                    const_cast<char* const*>(argv), const_cast<char* const*>(env));
        if (rc != 0) {
            posix_spawn_file_actions_destroy(&actions);
            return false;
        }
        bool up = false;
        for (int i = 0; i < 500 && !up; ++i) {
            auto r = testing_support::run_process({"pactl", "--server=" + server(), "info"});
            up = r.exit_status == 0;
            if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        const std::string at = "--server=" + server();
        const char* listen[] = {
            "parec", at.c_str(), "--device=private_sink.monitor", "--latency-msec=10",
            "--raw", nullptr};
        if (up &&
            posix_spawnp(&listener_, "parec", &actions, nullptr, const_cast<char* const*>(listen),
                         const_cast<char* const*>(env)) != 0)
            listener_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        return up;
    }

    // Stops the server where it is: it answers nothing until it is killed.
    void freeze() {
        if (pid_ > 0) ::kill(pid_, SIGSTOP);
    }

    // Ends the server with `signal` and waits for it to go.
    void kill_now(int signal = SIGKILL) {
        for (pid_t* pid : {&pid_, &listener_}) {
            if (*pid <= 0) continue;
            ::kill(*pid, signal);
            ::waitpid(*pid, nullptr, 0);
            *pid = -1;
        }
    }

  private:
    testing_support::TempDir dir_;
    std::string socket_;
    bool tone_;
    pid_t pid_ = -1;
    pid_t listener_ = -1;  // the quiet recorder
};

}  // namespace brenvik::audio::e2e
