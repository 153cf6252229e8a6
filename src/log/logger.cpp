/*
 * Keeps the process's log sinks in one shared set and sends each admitted record to them as a
 * single formatted line. Setup builds the sinks, publishes the set through an atomic pointer and
 * then sets the global level to that of the most verbose sink. Until then the pointer is null and
 * the level is Off, so records are dropped.
 */
#include <atomic>
#include <filesystem>

#include "base/paths.hpp"
#include "log/setup.hpp"
#include "platform/local_clock.hpp"

namespace brenvik::log {

namespace {

// Filled before it is published and not changed afterwards, so threads walk the vector without a
// lock. Several may call the same sink at once: nothing here serialises them.
struct Logger {
    std::vector<std::unique_ptr<Sink>> sinks;
    int utc_offset_seconds = 0;
};

std::atomic<uint8_t> g_max_level{static_cast<uint8_t>(Level::Off)};
// Each reader holds its own reference, so a set replaced in the middle of a write lives until that
// write is done.
std::atomic<std::shared_ptr<Logger>> g_logger;

}  // namespace

void set_max_level(Level level) {
    g_max_level.store(static_cast<uint8_t>(level), std::memory_order_relaxed);
}

Level max_level() {
    return static_cast<Level>(g_max_level.load(std::memory_order_relaxed));
}

void write(const Record& record) {
    const std::shared_ptr<Logger> logger = g_logger.load(std::memory_order_acquire);
    if (!logger) return;
    // Formatted once for all sinks, with the time of this call. The record's target is not passed
    // on, so it does not appear in the line.
    const std::string line = format_line(
        record.level, record.message, std::chrono::system_clock::now(), logger->utc_offset_seconds);
    for (const auto& sink : logger->sinks) {
        // The global level admits what the most verbose sink wants, so each sink still filters:
        // one at Info (3) takes Warn (2) but not Debug (4).
        if (record.level <= sink->level()) sink->write_line(line);
    }
}

void FileSink::reopen_if_replaced_locked() {
    if (!file_->replaced()) return;
    // A missing folder is not made here: the file follows only once something made it again.
    auto file = platform::open_output_file(path_, platform::OpenMode::Append);
    // On failure the old file stays in use and the next call tries again.
    if (file) file_ = std::move(file);
}

void reopen_replaced_log_files() {
    const std::shared_ptr<Logger> logger = g_logger.load(std::memory_order_acquire);
    if (!logger) return;
    for (const auto& sink : logger->sinks) sink->reopen_if_replaced();
}

void install_sinks(std::vector<std::unique_ptr<Sink>> sinks, int utc_offset_seconds) {
    Level highest = Level::Off;
    // Without sinks this stays Off, which turns logging off.
    for (const auto& sink : sinks) highest = std::max(highest, sink->level());
    auto logger = std::make_shared<Logger>();
    logger->sinks = std::move(sinks);
    logger->utc_offset_seconds = utc_offset_seconds;
    // The release pairs with the readers' acquire, so whoever sees the pointer sees the sinks and
    // offset filled in.
    g_logger.store(std::move(logger), std::memory_order_release);
    set_max_level(highest);
}

std::string_view level_word(Level level) {
    switch (level) {
        case Level::Error:
            return "ERROR";
        case Level::Warn:
            return "WARN";
        case Level::Info:
            return "INFO";
        case Level::Debug:
            return "DEBUG";
        case Level::Trace:
            return "TRACE";
        case Level::Off:
            break;
    }
    return "OFF";
}

std::string format_line(Level level, std::string_view message,
                        std::chrono::system_clock::time_point now, int utc_offset_seconds) {
    using namespace std::chrono;
    // The line keeps 100-ns resolution, the finest the program's clocks give.
    const auto ticks =
        duration_cast<duration<int64_t, std::ratio<1, 10'000'000>>>(now.time_since_epoch());
    int64_t seconds = ticks.count() / 10'000'000;
    int64_t frac = ticks.count() % 10'000'000;
    // Division rounds towards zero, so a time before 1970 leaves a negative remainder: -1 tick
    // becomes second -1 plus 9,999,999 ticks.
    if (frac < 0) {
        frac += 10'000'000;
        seconds -= 1;
    }
    // Shifted to local time before the date is taken: 23:30 UTC at +3600 falls on the next day,
    // 00:30.
    const sys_seconds shifted{std::chrono::seconds(seconds + utc_offset_seconds)};
    const sys_days day = floor<days>(shifted);
    const year_month_day date{day};
    const hh_mm_ss time{shifted - day};

    std::string out =
        fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(date.year()),
                    static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                    time.hours().count(), time.minutes().count(), time.seconds().count());
    if (frac != 0) {
        // Ticks times 100 are nanoseconds, padded to nine digits to keep leading zeros: 1 tick
        // gives 000000100, trimmed to 0000001. A nonzero fraction guarantees that the trimming
        // stops.
        std::string digits = fmt::format("{:09}", frac * 100);
        while (digits.back() == '0') digits.pop_back();
        out += '.';
        out += digits;
    }
    if (utc_offset_seconds == 0) {
        out += 'Z';
    } else {
        // The sign is written apart from the digits: -12600 gives -03:30.
        const int abs_offset = utc_offset_seconds < 0 ? -utc_offset_seconds : utc_offset_seconds;
        out += fmt::format("{}{:02}:{:02}", utc_offset_seconds < 0 ? '-' : '+', abs_offset / 3600,
                           abs_offset / 60 % 60);
    }
    out += fmt::format(" [{}] ", level_word(level));
    out += message;
    out += '\n';
    return out;
}

std::unique_ptr<platform::OutputFile> open_log_file(const std::string& path) {
    std::error_code ec;
    const uint64_t size = std::filesystem::file_size(fs_path(path), ec);
    // A failed size query returns the largest value, so without the check of `ec` a missing file
    // would count as large.
    const bool large = !ec && size >= LOG_TRUNCATE_BYTES;
    return platform::open_output_file(
        path, large ? platform::OpenMode::Truncate : platform::OpenMode::Append);
}

void init_logging(bool console_attached, const std::string& path) {
    // Read once: lines keep this offset even if local time changes while the program runs.
    const int offset = platform::local_now().utc_offset_seconds;
    std::vector<std::unique_ptr<Sink>> sinks;
    if (console_attached)
        sinks.push_back(
            std::make_unique<StreamSink>(Level::Info, platform::standard_error_stream()));

    const std::string folder = parent_path(path);
    // A failure is only kept here, as no sink is installed yet to report it.
    const Expected<void, platform::IoError> made =
        folder.empty() ? Expected<void, platform::IoError>{} : platform::create_folders(folder);
    if (auto file = open_log_file(path))
        sinks.push_back(std::make_unique<FileSink>(Level::Info, path, std::move(file)));

    install_sinks(std::move(sinks), offset);
    // Said where it can be seen, the console: a file in the folder's place leaves no other trace.
    if (!made) warn("brenvik", "no log file: {}: {}", folder, made.error().message);
}

}  // namespace brenvik::log
