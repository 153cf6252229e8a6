#pragma once
// The process's own memory figure.

#include <cstdint>

#include "base/error.hpp"

namespace brenvik::platform {

// Bytes of memory that belong to this process alone and are resident.
Result<uint64_t> private_memory_bytes();

}  // namespace brenvik::platform
