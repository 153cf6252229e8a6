#pragma once
// --clip: record for a while with the configuration, then save one whole clip.

#include <cstdint>
#include <string>

#include "base/error.hpp"

namespace brenvik {

// Records for `seconds` and saves one whole clip.
Result<void> run_clip(uint64_t seconds, const std::string& config_path, bool sound);

}  // namespace brenvik
