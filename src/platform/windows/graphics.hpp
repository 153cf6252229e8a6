#pragma once
// Backend-internal: the pieces of the graphics backend that its tests reach.

#include <cstddef>
#include <string>

namespace brenvik::platform::windows {

// The text of a fixed UTF-16 array of the system: the units up to the first NUL (all of them
// without one), an unpaired surrogate replaced by U+FFFD.
std::string fixed_text(const wchar_t* units, size_t capacity);

// The SDR white level in nits of an HDR output with this GDI device name, from the display
// configuration; 200 when no active path gives one.
float read_sdr_white_level(const std::string& device_name);

}  // namespace brenvik::platform::windows
