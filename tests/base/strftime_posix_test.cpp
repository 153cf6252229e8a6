// format_strftime against the C library of a POSIX system. Windows' C runtime has only the C89
// conversions, in forms of its own, so it is no reference.

#include <ctime>
#include <string>

#include <gtest/gtest.h>

#include "base/strftime.hpp"

namespace brenvik {
namespace {

TEST(FormatStrftime, AgreesWithTheCLibraryOverManyDates) {
    // The C library's strftime is the reference for the conversions both know; one date a day
    // over three decades crosses every week-number and leap-year boundary.
    const std::string pattern =
        "%Y %C %y %m %d %e %j %H %k %I %l %M %S %u %w %U %W %V %G %g %a %A %b %B %p %c %D %F %T";
    const time_t first = 946080000;  // 1999-12-25 00:00:00 UTC
    for (time_t day = 0; day < 11700; ++day) {
        const time_t when = first + day * 86400 + (day % 24) * 3600 + (day % 60) * 61;
        std::tm tm{};
        gmtime_r(&when, &tm);
        const LocalDateTime t{.year = tm.tm_year + 1900,
                              .month = static_cast<uint32_t>(tm.tm_mon + 1),
                              .day = static_cast<uint32_t>(tm.tm_mday),
                              .hour = static_cast<uint32_t>(tm.tm_hour),
                              .minute = static_cast<uint32_t>(tm.tm_min),
                              .second = static_cast<uint32_t>(tm.tm_sec)};
        char buffer[256];
        const size_t n = std::strftime(buffer, sizeof buffer, pattern.c_str(), &tm);
        ASSERT_GT(n, 0u);
        ASSERT_EQ(format_strftime(pattern, t), std::string(buffer, n)) << when;
        ASSERT_EQ(format_strftime("%s", t), std::to_string(when));
    }
}

}  // namespace
}  // namespace brenvik
