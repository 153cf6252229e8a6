#pragma once
// Logger set-up: the sinks, the line format and the log file rules.

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "log/log.hpp"
#include "platform/files.hpp"

namespace brenvik::log {

// Installs the process-wide logger: a console sink on standard error when a parent console was
// attached, and the file sink on `brenvik.log` in the configuration folder. Never fails.
void init_logging(bool console_attached);

// A destination with its own level and its own lock; writes whole lines.
class Sink {
public:
    explicit Sink(Level level) : level_(level) {}
    virtual ~Sink() = default;
    Level level() const { return level_; }
    void write_line(std::string_view line) {
        std::lock_guard lock(mutex_);
        write_locked(line);
    }

protected:
    virtual void write_locked(std::string_view line) = 0;

private:
    Level level_;
    std::mutex mutex_;
};

// Writes to an output stream of the system; failures are ignored.
class StreamSink final : public Sink {
public:
    StreamSink(Level level, std::unique_ptr<platform::OutputStream> stream)
        : Sink(level), stream_(std::move(stream)) {}

protected:
    void write_locked(std::string_view line) override { stream_->write(line); }

private:
    std::unique_ptr<platform::OutputStream> stream_;
};

// Replaces the logger with these sinks (console first, then file) and sets the maximum level to
// the highest level of the sinks, or off without any.
void install_sinks(std::vector<std::unique_ptr<Sink>> sinks, int utc_offset_seconds);

// One log line, LF-terminated: RFC 3339 time (fraction without trailing zeros, "Z" for a zero
// offset), the level word in brackets, the message.
std::string format_line(Level level, std::string_view message,
                        std::chrono::system_clock::time_point now, int utc_offset_seconds);

std::string_view level_word(Level level);

// Files of at least this many bytes are emptied at start; smaller ones are appended to.
inline constexpr uint64_t LOG_TRUNCATE_BYTES = 1'048'577;

// Opens the log file by the size rule, creating it when missing; null when it cannot be opened.
std::unique_ptr<platform::OutputStream> open_log_file(const std::string& path);

}  // namespace brenvik::log
