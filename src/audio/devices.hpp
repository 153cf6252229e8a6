#pragma once
// Capture endpoints by name: the list for the Microphone menu and the device watch, and the
// resolution of a source's selector.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "platform/audio.hpp"

namespace brenvik::audio {

// Friendly names of the active capture endpoints in the system's order; empty on any failure.
std::vector<std::string> list_capture_devices();

// The endpoint's friendly name, or "unnamed device" when it cannot be read.
std::string device_name(platform::AudioEndpoint& endpoint);

// Absent: the default render endpoint (system sound). Empty: the default capture endpoint.
// Otherwise the first capture endpoint whose name contains the text, both lower-cased.
Result<std::unique_ptr<platform::AudioEndpoint>> find_device(
    platform::AudioSystem& system, const std::optional<std::string>& selector);

}  // namespace brenvik::audio
