#pragma once
// Turns an FFmpeg return code into a result: the code itself, or "{what}: {text} ({code})".

#include <cstdint>
#include <string_view>

#include "base/error.hpp"

namespace brenvik::ff {

Result<int> ff_check(int code, std::string_view what);

// FFmpeg's text for a code, invalid UTF-8 replaced.
std::string ff_error_text(int code);

}  // namespace brenvik::ff
