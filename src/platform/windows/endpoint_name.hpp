#pragma once
// The friendly name of an audio endpoint.

#include <windows.h>
// After windows.h, which it needs.
#include <mmdeviceapi.h>

#include <optional>
#include <string>

namespace brenvik::platform::windows {

// Absent when the property store, the property or its text cannot be had; empty for a value
// that is not text.
std::optional<std::string> endpoint_friendly_name(IMMDevice& device);

}  // namespace brenvik::platform::windows
