#pragma once
// strftime-style patterns for the local clock: one splitter, and a formatter over its items, so
// that the check of a configured pattern and the formatting of clip names accept the same set.
//
// Accepted items:
//   literal text (any bytes other than "%"), "%%", "%n" (line feed), "%t" (tab);
//   %Y %C %y %G %g        year, century, two-digit year, ISO week-based year and its two digits
//   %m %d %e %j           month, day (%e space-padded), day of the year
//   %H %k %I %l %M %S     hour (24 h; %k space-padded), hour (12 h; %l space-padded), minute,
//                         second
//   %u %w %U %W %V        weekday (1-7 from Monday, 0-6 from Sunday), week of the year (from
//                         Sunday, from Monday, ISO 8601)
//   %s                    seconds since 1970-01-01 00:00:00 UTC
//   %a %A %b %h %B        English weekday and month names, short and full
//   %p %P                 "AM"/"PM", "am"/"pm" (PM from noon on)
//   %c %D %x %F %r %R %T %X  the C-locale compounds ("%a %b %e %H:%M:%S %Y", "%m/%d/%y",
//                         "%m/%d/%y", "%Y-%m-%d", "%I:%M:%S %p", "%H:%M", "%H:%M:%S", "%H:%M:%S")
//   %z %:z %Z             UTC offset as +hhmm, +hh:mm; %Z too gives +hh:mm, as the local clock
//                         carries no zone name
//   %f                    nanoseconds, nine digits
// A numeric conversion may carry one padding flag after the "%": "-" (no padding), "_" (spaces)
// or "0" (zeros), as in "%-d". The POSIX modifiers E and O are accepted where POSIX allows them
// (%Ec %EC %Ex %EX %Ey %EY, %Od %Oe %OH %OI %Om %OM %OS %Ou %OU %OV %Ow %OW %Oy) and mean the
// plain conversion. Anything else after a "%", and a "%" at the end of the pattern, is an invalid
// item.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brenvik {

// A local date and time as the local clock gives it.
struct LocalDateTime {
    int32_t year = 1970;
    uint32_t month = 1;  // 1-12
    uint32_t day = 1;    // 1-31
    uint32_t hour = 0;
    uint32_t minute = 0;
    uint32_t second = 0;  // 0-60
    uint32_t nanosecond = 0;
    int32_t utc_offset_seconds = 0;  // local time minus UTC

    bool operator==(const LocalDateTime&) const = default;
};

enum class StrftimePadding : uint8_t { Default, None, Spaces, Zeros };

struct StrftimeItem {
    enum class Kind : uint8_t { Literal, Conversion, Invalid };
    Kind kind = Kind::Literal;
    // Literal: the text itself. Conversion and Invalid: the item as written, from its "%".
    std::string text;
    char conversion = 0;  // Conversion only; ':' modifier of %:z is folded into 'z' with colon
    bool colon = false;   // %:z
    StrftimePadding padding = StrftimePadding::Default;

    bool operator==(const StrftimeItem&) const = default;
};

// Splits a pattern item by item; literal runs are merged into one item.
std::vector<StrftimeItem> split_strftime(std::string_view pattern);

// True when some item of the pattern is invalid.
bool has_invalid_strftime_item(std::string_view pattern);

// Formats the items; an invalid item is written as it stands.
std::string format_strftime(std::span<const StrftimeItem> items, const LocalDateTime& time);
std::string format_strftime(std::string_view pattern, const LocalDateTime& time);

}  // namespace brenvik
