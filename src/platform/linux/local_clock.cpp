/*
 * Takes one reading of the system clock and splits it into local calendar fields, so the
 * nanosecond and the UTC offset belong to the same instant.
 */
#include "platform/local_clock.hpp"

#include <ctime>

namespace brenvik::platform {

LocalDateTime local_now() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    // If the local conversion fails, the fields are in UTC with offset 0.
    if (localtime_r(&now.tv_sec, &local) == nullptr) gmtime_r(&now.tv_sec, &local);
    return {.year = local.tm_year + 1900,
            .month = static_cast<uint32_t>(local.tm_mon + 1),
            .day = static_cast<uint32_t>(local.tm_mday),
            .hour = static_cast<uint32_t>(local.tm_hour),
            .minute = static_cast<uint32_t>(local.tm_min),
            .second = static_cast<uint32_t>(local.tm_sec),
            .nanosecond = static_cast<uint32_t>(now.tv_nsec),
            .utc_offset_seconds = static_cast<int32_t>(local.tm_gmtoff)};
}

}  // namespace brenvik::platform
