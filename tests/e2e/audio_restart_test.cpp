// A recording whose sound server is killed and started again, over and over: the sound comes
// back after every outage and the program still saves and exits promptly.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>

#include "e2e/audio_media.hpp"
#include "e2e/private_pulse.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace brenvik {
namespace {

using namespace std::chrono_literals;

struct Outcome {
    bool exited = false;  // false: still running at the deadline, then killed
    int exit_status = -1;
};

// Runs the program with its output dropped, killing it once `limit` has passed.
Outcome run_within(const std::vector<std::string>& argv,
                   const std::vector<std::pair<std::string, std::string>>& env,
                   std::chrono::milliseconds limit) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
        std::FILE* null = std::freopen("/dev/null", "w", stdout);
        (void)null;
        null = std::freopen("/dev/null", "w", stderr);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    Outcome run;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            run.exited = true;
            if (WIFEXITED(status)) run.exit_status = WEXITSTATUS(status);
            return run;
        }
        std::this_thread::sleep_for(20ms);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return run;
}

// Runs of 10 ms windows of a left channel: true where the tone sounds.
std::vector<std::pair<bool, size_t>> sound_runs(const std::vector<float>& left) {
    std::vector<std::pair<bool, size_t>> runs;
    for (size_t at = 0; at + 480 <= left.size(); at += 480) {
        double sum = 0;
        for (size_t k = 0; k < 480; ++k) sum += left[at + k] * left[at + k];
        const bool sound = std::sqrt(sum / 480) > 0.1;
        if (runs.empty() || runs.back().first != sound) runs.push_back({sound, 0});
        ++runs.back().second;
    }
    return runs;
}

TEST(AudioRestart, SoundReturnsAfterEveryOutageAndTheClipModeExitsPromptly) {
    audio::e2e::PrivatePulse pulse(true);
    ASSERT_TRUE(pulse.start()) << "cannot start a private PulseAudio";
    testing_support::TempDir home;
    const std::string config = home.file("config.toml");
    std::ofstream(config) << "[output]\ndir = \"" << home.file("clips")
                          << "\"\n[audio]\nmic = false\n";
    const std::vector<std::pair<std::string, std::string>> env = {
        {"PULSE_SERVER", pulse.server()}, {"XDG_CONFIG_HOME", home.file("cfg")}};

    constexpr int OUTAGES = 20;
    for (int outage = 0; outage < OUTAGES; ++outage) {
        SCOPED_TRACE("outage " + std::to_string(outage + 1));
        Outcome run;
        std::thread clip([&] {
            run = run_within({testing_support::program_path(), "--clip", "8", config}, env, 20s);
        });
        // Into the recording (a fresh null sink renders its first 2 s at once, so the sound
        // begins up to 2 s after the server started), then down for a moment: killed, shut
        // down, or stopped and then killed, in turn. A stopped server leaves a request of the
        // capture unanswered.
        std::this_thread::sleep_for(3s);
        switch (outage % 3) {
            case 0:
                pulse.kill_now(SIGKILL);
                break;
            case 1:
                pulse.kill_now(SIGTERM);
                break;
            default:
                pulse.freeze();
                std::this_thread::sleep_for(300ms);
                pulse.kill_now(SIGKILL);
        }
        std::this_thread::sleep_for(200ms);
        const bool restarted = pulse.start();
        clip.join();
        ASSERT_TRUE(restarted) << "cannot start the private PulseAudio again";
        ASSERT_TRUE(run.exited) << "brenvik --clip did not exit";
        ASSERT_EQ(run.exit_status, 0);

        std::vector<std::filesystem::path> clips;
        for (const auto& e : std::filesystem::directory_iterator(home.file("clips")))
            clips.push_back(e.path());
        ASSERT_EQ(clips.size(), 1u);
        const auto sound = testing_support::decode_audio(clips[0]);
        std::filesystem::remove(clips[0]);

        // Sound, the outage's silence, and sound again to the end of the clip (in 10 ms steps).
        const auto runs = sound_runs(sound.left);
        std::string shape;
        for (const auto& [on, n] : runs)
            shape += (on ? "sound " : "silence ") + std::to_string(n) + "; ";
        size_t longest_silence = runs.size(), before = 0, after = 0;
        for (size_t i = 0; i < runs.size(); ++i) {
            if (runs[i].first) continue;
            if (longest_silence == runs.size() || runs[i].second > runs[longest_silence].second)
                longest_silence = i;
        }
        for (size_t i = 0; i < runs.size(); ++i) {
            if (!runs[i].first) continue;
            (i < longest_silence ? before : after) += runs[i].second;
        }
        EXPECT_GE(before, 50u) << "too little sound before the outage: " << shape;
        EXPECT_GE(after, 50u) << "too little sound after the outage: " << shape;
        // Every run's log shows the outage's end once.
        std::ifstream log_file(home.file("cfg/brenvik/brenvik.log"));
        const std::string log(std::istreambuf_iterator<char>(log_file), {});
        size_t returns = 0;
        for (size_t at = log.find("system audio: the capture runs again"); at != std::string::npos;
             at = log.find("system audio: the capture runs again", at + 1))
            ++returns;
        EXPECT_EQ(returns, static_cast<size_t>(outage + 1));
        if (HasFailure()) {
            ADD_FAILURE() << "log:\n" << log;
            break;
        }
    }
}

}  // namespace
}  // namespace brenvik
