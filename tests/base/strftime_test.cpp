/*
 * Checks date patterns at three levels: splitting them into literals, conversions and invalid
 * items, formatting a given LocalDateTime, and reading the local time from the platform. The
 * splitting and formatting tests use fixed inputs, so their expected texts do not depend on the
 * machine's clock or zone. The last test reads the real clock and compares the result with the
 * system clock and the C library.
 */
#include "base/strftime.hpp"

#include <chrono>
#include <ctime>

#include <gtest/gtest.h>

#include "platform/local_clock.hpp"

namespace brenvik {
namespace {

using Kind = StrftimeItem::Kind;

TEST(SplitStrftime, MarksInvalidItems) {
    struct Case {
        std::string pattern;
        bool invalid;
    };
    // One bad item anywhere makes the whole pattern count as invalid, and so does a percent sign
    // that the end of the text cuts off.
    const Case cases[] = {
        {"", false},
        {"brenvik_%Y-%m-%d_%H-%M-%S", false},
        {"100%% %n%t", false},
        {"%-d %_H %0e %Ey %Od %:z %f", false},
        {"%a%A%b%h%B%p%P%c%D%x%F%r%R%T%X%z%Z%s%C%y%G%g%j%k%I%l%u%w%U%W%V", false},
        {"%Q", true},
        {"clip %", true},
        {"%-", true},
        {"%E", true},
        {"%-B", true},  // padding only on numbers
        {"%Ed", true},  // E only where POSIX has it
        {"%OY", true},
        {"%:a", true},
        {"%i", true},
        {"\xC3\xA9%\xC3\xA9", true},  // a multi-byte character is no conversion
    };
    for (const auto& c : cases)
        EXPECT_EQ(has_invalid_strftime_item(c.pattern), c.invalid) << c.pattern;
}

TEST(SplitStrftime, GivesLiteralsAndConversionsInOrder) {
    // Splits into "a b", "%-d", "%%", "%Q" and a lone "%". The escaped percent is a Conversion
    // item of its own rather than part of a literal, and an invalid item keeps its source text,
    // which lets the formatter write it out unchanged.
    const auto items = split_strftime("a b%-d%%%Q%");
    ASSERT_EQ(items.size(), 5u);
    EXPECT_EQ(items[0], (StrftimeItem{.kind = Kind::Literal, .text = "a b"}));
    EXPECT_EQ(items[1], (StrftimeItem{.kind = Kind::Conversion,
                                      .text = "%-d",
                                      .conversion = 'd',
                                      .padding = StrftimePadding::None}));
    EXPECT_EQ(items[2].conversion, '%');
    EXPECT_EQ(items[3], (StrftimeItem{.kind = Kind::Invalid, .text = "%Q"}));
    EXPECT_EQ(items[4], (StrftimeItem{.kind = Kind::Invalid, .text = "%"}));
}

TEST(FormatStrftime, FormatsEachConversion) {
    // Wednesday 5 March 2025, 14:07:09.000123456, one hour east of UTC.
    const LocalDateTime t{.year = 2025,
                          .month = 3,
                          .day = 5,
                          .hour = 14,
                          .minute = 7,
                          .second = 9,
                          .nanosecond = 123456,
                          .utc_offset_seconds = 3600};
    struct Case {
        std::string pattern, out;
    };
    // The day of the year is 31 + 28 + 5 = 64, padded to three digits. %s takes the offset off
    // first, so 14:07:09 counts as 13:07:09 UTC. %e, %k and %l pad with a space by default; the
    // flags -, _ and 0 override a conversion's default.
    const Case cases[] = {
        {"brenvik_%Y-%m-%d_%H-%M-%S", "brenvik_2025-03-05_14-07-09"},
        {"%B %p", "March PM"},
        {"%a %A %b %h %P", "Wed Wednesday Mar Mar pm"},
        {"%e|%-d|%_m|%0e|%k|%l|%I", " 5|5| 3|05|14| 2|02"},
        {"%j %u %w %U %W %V %G %g", "064 3 3 09 09 10 2025 25"},
        {"%C %y", "20 25"},
        {"%c", "Wed Mar  5 14:07:09 2025"},
        {"%D %x %F", "03/05/25 03/05/25 2025-03-05"},
        {"%r %R %T %X", "02:07:09 PM 14:07 14:07:09 14:07:09"},
        {"%z %:z %Z", "+0100 +01:00 +01:00"},
        {"%s", "1741180029"},
        {"%f", "000123456"},
        {"%%%n%t", "%\n\t"},
        {"%Ey %OH", "25 14"},
        {"\xC3\xA9t\xC3\xA9 %Y", "\xC3\xA9t\xC3\xA9 2025"},
        {"x%Qy%", "x%Qy%"},  // invalid items stand as written
    };
    for (const auto& c : cases) EXPECT_EQ(format_strftime(c.pattern, t), c.out) << c.pattern;
}

TEST(FormatStrftime, HalfDayAndWeekBoundaries) {
    struct Case {
        LocalDateTime t;
        std::string pattern, out;
    };
    // Hours 0 and 12 both print as 12 and differ only in AM or PM. Days before the year's first
    // Sunday (%U) or Monday (%W) are in week 00, while %G can name the neighbouring year. In the
    // last row, midnight at 1 h 30 min west of UTC is 01:30 UTC, hence 5400.
    const Case cases[] = {
        {{.year = 2025, .month = 1, .day = 1, .hour = 0}, "%I %p", "12 AM"},
        {{.year = 2025, .month = 1, .day = 1, .hour = 11, .minute = 59, .second = 59}, "%p", "AM"},
        {{.year = 2025, .month = 1, .day = 1, .hour = 12}, "%I %p", "12 PM"},
        {{.year = 2025, .month = 1, .day = 1, .hour = 23}, "%l%P", "11pm"},
        // 1 January 2021 is a Friday in ISO week 53 of 2020.
        {{.year = 2021, .month = 1, .day = 1}, "%G-W%V-%u %a %U %W", "2020-W53-5 Fri 00 00"},
        // 29 December 2025 is a Monday in ISO week 1 of 2026.
        {{.year = 2025, .month = 12, .day = 29}, "%G-W%V-%u %j", "2026-W01-1 363"},
        {{.year = 2024, .month = 12, .day = 31}, "%j %A", "366 Tuesday"},
        {{.year = 2000, .month = 2, .day = 29}, "%d %B %Y", "29 February 2000"},
        {{.year = 1970, .month = 1, .day = 1, .utc_offset_seconds = -5400}, "%s %z", "5400 -0130"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_strftime(c.pattern, c.t), c.out) << c.pattern;
}

TEST(LocalNow, MatchesTheSystemClockAndTheCLibraryLocalTime) {
    using namespace std::chrono;
    const LocalDateTime now = platform::local_now();
    // Less its offset, the local time is the system clock's UTC time...
    const sys_seconds utc = sys_days{year{now.year} / month{now.month} / day{now.day}} +
                            hours{now.hour} + minutes{now.minute} + seconds{now.second} -
                            seconds{now.utc_offset_seconds};
    // The clock is read again after local_now, so the second may have changed in between; the two
    // seconds of slack absorb that.
    EXPECT_LE(abs(floor<seconds>(system_clock::now()) - utc), seconds{2});
    // ... and the C library's local time of that instant has the same fields.
    const time_t instant = system_clock::to_time_t(utc);
    // The instant is derived from now, not from another clock reading, so the fields must match
    // exactly. localtime gives null on failure, otherwise a pointer to storage that a later call
    // may overwrite.
    const std::tm* back = std::localtime(&instant);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->tm_hour, static_cast<int>(now.hour));
    EXPECT_EQ(back->tm_min, static_cast<int>(now.minute));
    EXPECT_EQ(back->tm_mday, static_cast<int>(now.day));
    EXPECT_LT(now.nanosecond, 1'000'000'000u);
}

}  // namespace
}  // namespace brenvik
