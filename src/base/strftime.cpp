/*
 * Splits a strftime pattern into items and writes them out for a given local time.
 * `split_strftime` alone decides what is valid, by letter tables, and both the validity check and
 * the formatter build on it. Before formatting, weekday, day of the year and ISO week are derived
 * once from the date and handed to every item. Compound conversions such as %c run a fixed pattern
 * through the same splitter and formatter, so the two formatting functions call each other.
 */
#include "base/strftime.hpp"

#include <array>
#include <cstdlib>

#include <fmt/format.h>

namespace brenvik {
namespace {

// The conversions that may carry a padding flag. A letter added here or to `OTHER` also needs a
// case in `format_item`, or its item is written out as it stands.
constexpr std::string_view NUMERIC = "YCyGgmdejHkIlMSuwUWVsf";
constexpr std::string_view OTHER = "aAbhBpPcDxFrRTXzZnt%";
// These two sets only narrow the tables above: a letter must be in `NUMERIC` or `OTHER` as well to
// be accepted after a modifier.
constexpr std::string_view E_ALLOWED = "cCxXyY";
constexpr std::string_view O_ALLOWED = "deHImMSuUVwWy";

constexpr std::array<std::string_view, 12> MONTHS = {
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December"};
constexpr std::array<std::string_view, 7> WEEKDAYS = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                      "Thursday", "Friday", "Saturday"};

bool contains(std::string_view set, char c) {
    return set.find(c) != std::string_view::npos;
}

StrftimeItem invalid(std::string_view text) {
    return {.kind = StrftimeItem::Kind::Invalid, .text = std::string(text)};
}

// Days from 1970-01-01 to the civil date (proleptic Gregorian calendar).
int64_t days_from_civil(int64_t y, int64_t m, int64_t d) {
    // Counts years from March, so that a leap day falls at the end of the year and does not shift
    // the months before it. For 1970-01-01 this gives year 1969, era 4, year of era 369, day of
    // year 306 and day of era 135080; 4 * 146097 + 135080 - 719468 is 0.
    y -= m <= 2;
    // Integer division rounds toward zero, so negative years are shifted first to round down and
    // keep `yoe` within 0 to 399.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// For a positive `b` the result lies in 0 to b - 1 even when `a` is negative: -1 mod 7 gives 6.
// Dates before 1970 and negative years rely on this.
int64_t floor_mod(int64_t a, int64_t b) {
    return ((a % b) + b) % b;
}

struct Derived {
    int64_t weekday;   // 0 = Sunday
    int64_t year_day;  // 0-based
    int64_t iso_year;
    int64_t iso_week;
};

bool is_leap(int64_t y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

Derived derive(const LocalDateTime& t) {
    const int64_t days = days_from_civil(t.year, t.month, t.day);
    Derived d{};
    d.weekday = floor_mod(days + 4, 7);  // 1970-01-01 was a Thursday
    d.year_day = days - days_from_civil(t.year, 1, 1);
    // ISO 8601: the week holding the year's first Thursday is week 1.
    const int64_t iso_weekday = d.weekday == 0 ? 7 : d.weekday;
    // A result of 0 means the date belongs to the last ISO week of the year before. Friday
    // 2021-01-01 gives (0 + 1 - 5 + 10) / 7 = 0.
    int64_t week = (d.year_day + 1 - iso_weekday + 10) / 7;
    int64_t year = t.year;
    if (week < 1) {
        --year;
        const int64_t prev_days = is_leap(year) ? 366 : 365;
        // Counts the day as if the previous year went on: for 2021-01-01 this is (0 + 1 + 366 - 5
        // + 10) / 7 = 53, so week 53 of 2020.
        week = (d.year_day + 1 + prev_days - iso_weekday + 10) / 7;
    } else {
        const int64_t days_in_year = is_leap(year) ? 366 : 365;
        // The left side is the 0-based day of the year of this week's Thursday. Monday 2024-12-30
        // gives 364 - 1 + 4 = 367, past the 366 days of 2024, so it is week 1 of 2025.
        if (d.year_day - iso_weekday + 4 >= days_in_year) {  // its Thursday is in the next year
            ++year;
            week = 1;
        }
    }
    d.iso_year = year;
    d.iso_week = week;
    return d;
}

// Pads to at least `width` digits and never cuts a longer number. The item's flag overrides the
// conversion's own pad character: day 7 is "07" for %d, " 7" for %_d and "7" for %-d.
void put_number(std::string& out, int64_t value, int width, char pad_default,
                StrftimePadding padding) {
    char pad = pad_default;
    if (padding == StrftimePadding::Spaces) pad = ' ';
    if (padding == StrftimePadding::Zeros) pad = '0';
    if (padding == StrftimePadding::None) width = 0;
    std::string digits = fmt::format("{}", value < 0 ? -value : value);
    // The sign is not counted in the width, so year -5 at width 4 becomes "-0005".
    if (value < 0) out += '-';
    for (int i = static_cast<int>(digits.size()); i < width; ++i) out += pad;
    out += digits;
}

void format_item(std::string& out, const StrftimeItem& item, const LocalDateTime& t,
                 const Derived& d);

void format_compound(std::string& out, std::string_view pattern, const LocalDateTime& t,
                     const Derived& d) {
    for (const auto& item : split_strftime(pattern)) format_item(out, item, t, d);
}

void put_offset(std::string& out, int32_t offset_seconds, bool colon) {
    // Widened to 64 bits before taking the absolute value, as the lowest 32-bit value has no
    // positive counterpart.
    const int64_t abs = std::abs(static_cast<int64_t>(offset_seconds));
    // The sign comes from the whole offset, not from the hours, so -1800 gives "-00:30". Zero gets
    // a plus, and seconds beyond full minutes are dropped.
    out += offset_seconds < 0 ? '-' : '+';
    out += colon ? fmt::format("{:02}:{:02}", abs / 3600, abs / 60 % 60)
                 : fmt::format("{:02}{:02}", abs / 3600, abs / 60 % 60);
}

void format_item(std::string& out, const StrftimeItem& item, const LocalDateTime& t,
                 const Derived& d) {
    if (item.kind != StrftimeItem::Kind::Conversion) {
        out += item.text;
        return;
    }
    const auto p = item.padding;
    // Hours 0 and 12 both show as 12, and 13 shows as 1.
    const int64_t hour12 = t.hour % 12 == 0 ? 12 : t.hour % 12;
    switch (item.conversion) {
        case 'Y':
            put_number(out, t.year, 4, '0', p);
            break;
        case 'C':
            // Rounds down rather than toward zero, to match %y: year -1 has century -1 and
            // two-digit year 99, and -1 * 100 + 99 is -1 again.
            put_number(out, t.year / 100 - (t.year < 0 && t.year % 100 != 0), 2, '0', p);
            break;
        case 'y':
            put_number(out, floor_mod(t.year, 100), 2, '0', p);
            break;
        case 'G':
            put_number(out, d.iso_year, 4, '0', p);
            break;
        case 'g':
            put_number(out, floor_mod(d.iso_year, 100), 2, '0', p);
            break;
        case 'm':
            put_number(out, t.month, 2, '0', p);
            break;
        case 'd':
            put_number(out, t.day, 2, '0', p);
            break;
        case 'e':
            put_number(out, t.day, 2, ' ', p);
            break;
        case 'j':
            put_number(out, d.year_day + 1, 3, '0', p);
            break;
        case 'H':
            put_number(out, t.hour, 2, '0', p);
            break;
        case 'k':
            put_number(out, t.hour, 2, ' ', p);
            break;
        case 'I':
            put_number(out, hour12, 2, '0', p);
            break;
        case 'l':
            put_number(out, hour12, 2, ' ', p);
            break;
        case 'M':
            put_number(out, t.minute, 2, '0', p);
            break;
        case 'S':
            put_number(out, t.second, 2, '0', p);
            break;
        case 'f':
            put_number(out, t.nanosecond, 9, '0', p);
            break;
        case 'u':
            put_number(out, d.weekday == 0 ? 7 : d.weekday, 1, '0', p);
            break;
        case 'w':
            put_number(out, d.weekday, 1, '0', p);
            break;
        case 'U':
            // Days before the first Sunday are in week 0. If January 1 is a Sunday, (0 + 7 - 0) /
            // 7 is 1; if it is a Monday, (0 + 7 - 1) / 7 is 0.
            put_number(out, (d.year_day + 7 - d.weekday) / 7, 2, '0', p);
            break;
        case 'W':
            // (weekday + 6) % 7 renumbers the days from Monday as 0 to Sunday as 6; the rest works
            // as for %U.
            put_number(out, (d.year_day + 7 - (d.weekday + 6) % 7) / 7, 2, '0', p);
            break;
        case 'V':
            put_number(out, d.iso_week, 2, '0', p);
            break;
        case 's': {
            const int64_t local = days_from_civil(t.year, t.month, t.day) * 86400 + t.hour * 3600 +
                                  t.minute * 60 + t.second;
            // The fields are local time, so the offset is taken off to reach UTC: 02:00 on
            // 1970-01-01 at +7200 gives 0.
            put_number(out, local - t.utc_offset_seconds, 1, '0', p);
            break;
        }
        case 'a':
            out += WEEKDAYS[d.weekday].substr(0, 3);
            break;
        case 'A':
            out += WEEKDAYS[d.weekday];
            break;
        case 'b':
        case 'h':
            // The remainder keeps the index inside the table whatever the month field holds.
            out += MONTHS[(t.month - 1) % 12].substr(0, 3);
            break;
        case 'B':
            out += MONTHS[(t.month - 1) % 12];
            break;
        case 'p':
            out += t.hour < 12 ? "AM" : "PM";
            break;
        case 'P':
            out += t.hour < 12 ? "am" : "pm";
            break;
        case 'c':
            // The fixed patterns here and below hold no compound conversions themselves, so the
            // recursion ends after one level.
            format_compound(out, "%a %b %e %H:%M:%S %Y", t, d);
            break;
        case 'D':
        case 'x':
            format_compound(out, "%m/%d/%y", t, d);
            break;
        case 'F':
            format_compound(out, "%Y-%m-%d", t, d);
            break;
        case 'r':
            format_compound(out, "%I:%M:%S %p", t, d);
            break;
        case 'R':
            format_compound(out, "%H:%M", t, d);
            break;
        case 'T':
        case 'X':
            format_compound(out, "%H:%M:%S", t, d);
            break;
        case 'z':
            put_offset(out, t.utc_offset_seconds, item.colon);
            break;
        case 'Z':
            put_offset(out, t.utc_offset_seconds, true);
            break;
        case 'n':
            out += '\n';
            break;
        case 't':
            out += '\t';
            break;
        case '%':
            out += '%';
            break;
        default:
            out += item.text;
            break;
    }
}

}  // namespace

// The item texts, joined in order, give back the whole pattern, because invalid items keep their
// source text as well.
std::vector<StrftimeItem> split_strftime(std::string_view pattern) {
    std::vector<StrftimeItem> items;
    std::size_t i = 0;
    while (i < pattern.size()) {
        if (pattern[i] != '%') {
            const std::size_t end = std::min(pattern.find('%', i), pattern.size());
            items.push_back({.kind = StrftimeItem::Kind::Literal,
                             .text = std::string(pattern.substr(i, end - i))});
            i = end;
            continue;
        }
        const std::size_t start = i++;
        StrftimeItem item{.kind = StrftimeItem::Kind::Conversion};
        // The flag must come before any modifier: "%-Ey" is accepted, while "%E-y" yields the
        // invalid item "%E-" and the literal "y".
        if (i < pattern.size() && (pattern[i] == '-' || pattern[i] == '_' || pattern[i] == '0')) {
            item.padding = pattern[i] == '-'   ? StrftimePadding::None
                           : pattern[i] == '_' ? StrftimePadding::Spaces
                                               : StrftimePadding::Zeros;
            ++i;
        }
        char modifier = 0;
        if (i < pattern.size() && (pattern[i] == 'E' || pattern[i] == 'O' || pattern[i] == ':'))
            modifier = pattern[i++];
        // The pattern ended before a conversion letter, as in "%", "%-" or "%E"; the rest becomes
        // one invalid item.
        if (i >= pattern.size()) {
            items.push_back(invalid(pattern.substr(start)));
            break;
        }
        const char c = pattern[i++];
        // Taken before the checks, so that a rejected item can still be written out unchanged.
        item.text = std::string(pattern.substr(start, i - start));
        const bool numeric = contains(NUMERIC, c);
        bool ok = numeric || contains(OTHER, c);
        if (item.padding != StrftimePadding::Default && !numeric) ok = false;
        if (modifier == 'E' && !contains(E_ALLOWED, c)) ok = false;
        if (modifier == 'O' && !contains(O_ALLOWED, c)) ok = false;
        if (modifier == ':' && c != 'z') ok = false;
        if (!ok) {
            items.push_back(invalid(item.text));
            // Scanning resumes right after the rejected character, so one bad item does not spoil
            // those behind it.
            continue;
        }
        item.conversion = c;
        item.colon = modifier == ':';
        items.push_back(std::move(item));
    }
    return items;
}

// An empty pattern has no items and so counts as valid.
bool has_invalid_strftime_item(std::string_view pattern) {
    for (const auto& item : split_strftime(pattern))
        if (item.kind == StrftimeItem::Kind::Invalid) return true;
    return false;
}

std::string format_strftime(std::span<const StrftimeItem> items, const LocalDateTime& time) {
    const Derived d = derive(time);
    std::string out;
    for (const auto& item : items) format_item(out, item, time, d);
    return out;
}

// Splits the pattern on each call; a caller that formats one pattern often can keep the items and
// use the other overload.
std::string format_strftime(std::string_view pattern, const LocalDateTime& time) {
    const auto items = split_strftime(pattern);
    return format_strftime(items, time);
}

}  // namespace brenvik
