#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
#include <filesystem>

#include "config/folders.hpp"
#include "log/setup.hpp"
#include "base/paths.hpp"

namespace brenvik::log {

namespace {

struct Logger {
    std::vector<std::unique_ptr<Sink>> sinks;
    int utc_offset_seconds = 0;
};

std::atomic<uint8_t> g_max_level{static_cast<uint8_t>(Level::Off)};
std::atomic<std::shared_ptr<Logger>> g_logger;

}  // namespace

void set_max_level(Level level) {
    g_max_level.store(static_cast<uint8_t>(level), std::memory_order_relaxed);
}

Level max_level() { return static_cast<Level>(g_max_level.load(std::memory_order_relaxed)); }

void write(const Record& record) {
    const std::shared_ptr<Logger> logger = g_logger.load(std::memory_order_acquire);
    if (!logger) return;
    const std::string line = format_line(record.level, record.message,
                                         std::chrono::system_clock::now(),
                                         logger->utc_offset_seconds);
    for (const auto& sink : logger->sinks) {
        if (record.level <= sink->level()) sink->write_line(line);
    }
}

FdSink::~FdSink() {
    if (owns_) ::close(fd_);
}

namespace {

void write_all(int fd, std::string_view line) {
    const char* p = line.data();
    size_t left = line.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // the record is lost for this sink
        p += n;
        left -= static_cast<size_t>(n);
    }
}

}  // namespace

void FdSink::write_locked(std::string_view line) {
    write_all(fd_, line);
}

FileSink::~FileSink() {
    ::close(fd_);
}

void FileSink::write_locked(std::string_view line) {
    write_all(fd_, line);
}

void FileSink::reopen_if_replaced_locked() {
    struct stat open_file {};
    struct stat named {};
    if (::fstat(fd_, &open_file) != 0) return;
    if (::stat(path_.c_str(), &named) == 0 && named.st_dev == open_file.st_dev &&
        named.st_ino == open_file.st_ino)
        return;
    // A missing folder is not made here: the file follows only once something made it again.
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    ::close(fd_);
    fd_ = fd;
}

void reopen_replaced_log_files() {
    const std::shared_ptr<Logger> logger = g_logger.load(std::memory_order_acquire);
    if (!logger) return;
    for (const auto& sink : logger->sinks) sink->reopen_if_replaced();
}

void install_sinks(std::vector<std::unique_ptr<Sink>> sinks, int utc_offset_seconds) {
    Level highest = Level::Off;
    for (const auto& sink : sinks) highest = std::max(highest, sink->level());
    auto logger = std::make_shared<Logger>();
    logger->sinks = std::move(sinks);
    logger->utc_offset_seconds = utc_offset_seconds;
    g_logger.store(std::move(logger), std::memory_order_release);
    set_max_level(highest);
}

int local_utc_offset_seconds() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    if (!::localtime_r(&now, &local)) return 0;
    return static_cast<int>(local.tm_gmtoff);
}

std::string_view level_word(Level level) {
    switch (level) {
        case Level::Error: return "ERROR";
        case Level::Warn: return "WARN";
        case Level::Info: return "INFO";
        case Level::Debug: return "DEBUG";
        case Level::Trace: return "TRACE";
        case Level::Off: break;
    }
    return "OFF";
}

std::string format_line(Level level, std::string_view message,
                        std::chrono::system_clock::time_point now, int utc_offset_seconds) {
    using namespace std::chrono;
    // The line keeps 100-ns resolution, the finest the program's clocks give.
    const auto ticks = duration_cast<duration<int64_t, std::ratio<1, 10'000'000>>>(
        now.time_since_epoch());
    int64_t seconds = ticks.count() / 10'000'000;
    int64_t frac = ticks.count() % 10'000'000;
    if (frac < 0) {
        frac += 10'000'000;
        seconds -= 1;
    }
    const std::time_t shifted = static_cast<std::time_t>(seconds + utc_offset_seconds);
    std::tm tm{};
    ::gmtime_r(&shifted, &tm);

    std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900,
                                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    if (frac != 0) {
        std::string digits = fmt::format("{:09}", frac * 100);
        while (digits.back() == '0') digits.pop_back();
        out += '.';
        out += digits;
    }
    if (utc_offset_seconds == 0) {
        out += 'Z';
    } else {
        const int abs_offset = utc_offset_seconds < 0 ? -utc_offset_seconds : utc_offset_seconds;
        out += fmt::format("{}{:02}:{:02}", utc_offset_seconds < 0 ? '-' : '+', abs_offset / 3600,
                           abs_offset / 60 % 60);
    }
    out += fmt::format(" [{}] ", level_word(level));
    out += message;
    out += '\n';
    return out;
}

int open_log_file(const std::string& path) {
    struct stat st {};
    int flags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC;
    if (::stat(path.c_str(), &st) == 0 && static_cast<uint64_t>(st.st_size) >= LOG_TRUNCATE_BYTES)
        flags |= O_TRUNC;
    return ::open(path.c_str(), flags, 0644);
}

void init_logging(bool console_attached) {
    const int offset = local_utc_offset_seconds();
    std::vector<std::unique_ptr<Sink>> sinks;
    if (console_attached) sinks.push_back(std::make_unique<FdSink>(Level::Info, STDERR_FILENO, false));

    const std::string folder = config_dir();
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    std::string path = join_path(folder, "brenvik.log");
    const int fd = open_log_file(path);
    if (fd >= 0) sinks.push_back(std::make_unique<FileSink>(Level::Info, std::move(path), fd));

    install_sinks(std::move(sinks), offset);
}

}  // namespace brenvik::log
