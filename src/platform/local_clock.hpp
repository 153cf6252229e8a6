#pragma once
// The local wall clock: the current date and time in the user's time zone.

#include "base/strftime.hpp"

namespace brenvik::platform {

// The current local date and time with its UTC offset. Falls back to UTC when the zone is unknown.
LocalDateTime local_now();

}  // namespace brenvik::platform
