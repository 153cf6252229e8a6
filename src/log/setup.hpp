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
// attached, and the file sink on the log file at `path`, whose folder it creates. Never fails.
void init_logging(bool console_attached, const std::string& path);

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
    void reopen_if_replaced() {
        std::lock_guard lock(mutex_);
        reopen_if_replaced_locked();
    }

  protected:
    virtual void write_locked(std::string_view line) = 0;
    // Only a sink on a named file has anything to reopen.
    virtual void reopen_if_replaced_locked() {}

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

// Writes to the log file at `path`; failures are ignored. When the path no longer names the open
// file (the file or its folder was deleted) and the folder exists again, the file is opened anew
// at the path, so that the log follows it.
class FileSink final : public Sink {
  public:
    FileSink(Level level, std::string path, std::unique_ptr<platform::OutputFile> file)
        : Sink(level), path_(std::move(path)), file_(std::move(file)) {}

  protected:
    void write_locked(std::string_view line) override { file_->write(line); }
    void reopen_if_replaced_locked() override;

  private:
    std::string path_;
    std::unique_ptr<platform::OutputFile> file_;
};

// Has every sink on a file check that its file is still the one at its path; any thread.
void reopen_replaced_log_files();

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
std::unique_ptr<platform::OutputFile> open_log_file(const std::string& path);

}  // namespace brenvik::log
