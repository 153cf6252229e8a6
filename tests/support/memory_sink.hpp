#pragma once
// A sink that keeps the lines it is given, for tests of what the program logs.

#include <mutex>
#include <string>
#include <vector>

#include "log/setup.hpp"

namespace brenvik::testing_support {

// The message part of a log line: what follows "] ", without the final line feed.
inline std::string message_of(const std::string& line) {
    auto pos = line.find("] ");
    std::string msg = pos == std::string::npos ? line : line.substr(pos + 2);
    if (!msg.empty() && msg.back() == '\n') msg.pop_back();
    return msg;
}

class MemorySink final : public log::Sink {
  public:
    explicit MemorySink(log::Level level = log::Level::Info) : Sink(level) {}
    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    // The message part of each line.
    std::vector<std::string> messages() const {
        std::vector<std::string> out;
        for (const std::string& line : lines()) out.push_back(message_of(line));
        return out;
    }

  protected:
    void write_locked(std::string_view line) override {
        std::lock_guard lock(mutex_);
        lines_.emplace_back(line);
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// Installs a memory sink as the only sink (offset zero) and returns it; it lives as long as the
// logger keeps it.
inline MemorySink* install_memory_sink() {
    auto sink = std::make_unique<MemorySink>();
    MemorySink* raw = sink.get();
    std::vector<std::unique_ptr<log::Sink>> sinks;
    sinks.push_back(std::move(sink));
    log::install_sinks(std::move(sinks), 0);
    return raw;
}

}  // namespace brenvik::testing_support
