#pragma once
// A lock held by one process of the user's session at a time, until that process ends.

#include <string_view>

#include "base/error.hpp"

namespace brenvik::platform {

enum class InstanceLock { Acquired, HeldElsewhere };

// Takes the lock of this name for the rest of the process's life. Nothing releases it early;
// programs the process starts do not inherit it.
Result<InstanceLock> acquire_instance_lock(std::string_view name);

}  // namespace brenvik::platform
