#pragma once
// The process-wide logging facade. Every module logs through it by level, target and message;
// only `init_logging` opens sinks. The maximum level is read before any formatting, so a dropped
// record costs one atomic load.
//
//   log::info("brenvik::config", "added {} new entries", n);

#include <cstdint>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>

#include <fmt/format.h>

namespace brenvik::log {

enum class Level : uint8_t { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

// Any thread; the application shell switches it off and back around a restart attempt.
void set_max_level(Level level);
Level max_level();
inline bool enabled(Level level) {
    return level != Level::Off && level <= max_level();
}

struct Record {
    Level level;
    std::string_view target;
    std::string_view message;
    std::source_location location;  // carried, never written
};

// Hands an admitted record to every sink; callers have checked `enabled`.
void write(const Record& record);

// A format text that also remembers where the record was made.
template <class... Args>
struct FormatAt {
    fmt::format_string<Args...> format;
    std::source_location location;
    template <class S>
    consteval FormatAt(const S& s, std::source_location loc = std::source_location::current())
        : format(s), location(loc) {}
};

template <class... Args>
void log(Level level, std::string_view target, FormatAt<std::type_identity_t<Args>...> format,
         Args&&... args) {
    if (!enabled(level)) return;
    const std::string message = fmt::format(format.format, std::forward<Args>(args)...);
    write({level, target, message, format.location});
}

template <class... Args>
void error(std::string_view target, FormatAt<std::type_identity_t<Args>...> format,
           Args&&... args) {
    log<Args...>(Level::Error, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void warn(std::string_view target, FormatAt<std::type_identity_t<Args>...> format, Args&&... args) {
    log<Args...>(Level::Warn, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void info(std::string_view target, FormatAt<std::type_identity_t<Args>...> format, Args&&... args) {
    log<Args...>(Level::Info, target, format, std::forward<Args>(args)...);
}

}  // namespace brenvik::log
