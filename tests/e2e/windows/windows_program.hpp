#pragma once
// For the whole-program tests of brenvik.exe under Wine: each run gets a folder of its own as
// APPDATA (the configuration and the log), and the log is read back as "[LEVEL] message" lines.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/paths.hpp"
#include "platform/windows/wine.hpp"
#include "support/child_process_windows.hpp"
#include "support/file_text.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace brenvik::testing_support {

// These tests expect what Wine offers: graphics adapters without a video processor or D3D11VA,
// no screen capture, no toasts, no hardware encoders.
#define NEEDS_WINE() \
    if (!testing_support::running_under_wine()) GTEST_SKIP() << "expects Wine's missing capture"

// Wine's stand-in adapter for the private display, and what the program prints of its monitor.
inline const std::string WINE_ADAPTER = "NVIDIA GeForce GTX 470";
inline const std::string WINE_MONITOR = "\\\\.\\DISPLAY1 1920x1080";

struct ProgramFolder {
    TempDir app_data;
    std::string config_dir() const { return app_data.file("brenvik"); }
    std::string config() const { return join_path(config_dir(), "config.toml"); }
    std::string log_path() const { return join_path(config_dir(), "brenvik.log"); }
    EnvChanges env() const { return {{"APPDATA", app_data.str()}}; }

    // Every log line without its time: "[LEVEL] message". A line without a time and level
    // continues the message before it.
    std::vector<std::string> log() const {
        std::vector<std::string> lines;
        std::istringstream in(read_file(log_path()));
        for (std::string line; std::getline(in, line);) {
            const size_t at = line.find(" [");
            if (line.size() > 20 && line[4] == '-' && line[10] == 'T' && at != std::string::npos)
                lines.push_back(line.substr(at + 1));
            else if (!lines.empty())
                lines.back() += "\n" + line;
        }
        return lines;
    }
    size_t count_in_log(const std::string& prefix) const {
        const auto lines = log();
        return std::count_if(lines.begin(), lines.end(),
                             [&](const std::string& l) { return l.starts_with(prefix); });
    }
    std::string log_text() const { return read_file(log_path()); }
};

inline ProcessResult run_program(const ProgramFolder& folder, std::vector<std::string> args) {
    args.insert(args.begin(), program_path());
    return run_process(args, folder.env(), folder.app_data.str());
}

// Polls until `done` holds; false after `limit`.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

}  // namespace brenvik::testing_support
