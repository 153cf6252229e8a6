/*
 * Takes one precise UTC reading and derives from it the local date and time, the fraction of the
 * second and the offset from UTC.
 */
#include "platform/local_clock.hpp"

#include <windows.h>

#include <cstdint>

namespace brenvik::platform {
namespace {

constexpr int64_t FILETIME_TICKS_PER_SECOND = 10'000'000;

int64_t ticks_of(const FILETIME& t) {
    return static_cast<int64_t>((static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
}

}  // namespace

LocalDateTime local_now() {
    FILETIME utc_file{};
    GetSystemTimePreciseAsFileTime(&utc_file);
    SYSTEMTIME utc{};
    FileTimeToSystemTime(&utc_file, &utc);

    // The active time zone, daylight saving included; UTC when unknown.
    SYSTEMTIME local = utc;
    FILETIME local_file = utc_file;
    if (!SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local) ||
        !SystemTimeToFileTime(&local, &local_file)) {
        // The first conversion may have changed local before the second failed, so both values go
        // back to UTC and the offset becomes zero.
        local = utc;
        local_file = utc_file;
    }
    // Both sides in the milliseconds that SYSTEMTIME keeps, so the offset comes out exact.
    FILETIME utc_ms_file = utc_file;
    SystemTimeToFileTime(&utc, &utc_ms_file);
    // The fraction comes from the precise reading, as SYSTEMTIME stops at milliseconds: 1,234,567
    // ticks past the second give 123,456,700 ns.
    const int64_t utc_ticks = ticks_of(utc_file);
    // Local minus UTC, so positive east of Greenwich: two hours ahead is 72,000,000,000 ticks, or
    // 7200 seconds.
    const int64_t offset_ticks = ticks_of(local_file) - ticks_of(utc_ms_file);
    return {.year = local.wYear,
            .month = local.wMonth,
            .day = local.wDay,
            .hour = local.wHour,
            .minute = local.wMinute,
            .second = local.wSecond,
            .nanosecond = static_cast<uint32_t>(utc_ticks % FILETIME_TICKS_PER_SECOND * 100),
            .utc_offset_seconds = static_cast<int32_t>(offset_ticks / FILETIME_TICKS_PER_SECOND)};
}

}  // namespace brenvik::platform
