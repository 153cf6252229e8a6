#include "audio/devices.hpp"

#include "base/case.hpp"
#include "base/text.hpp"

namespace brenvik::audio {

using platform::AudioEndpoint;
using platform::AudioSystem;
using platform::EndpointKind;

std::string device_name(AudioEndpoint& endpoint) {
    return endpoint.friendly_name().value_or("unnamed device");
}

Result<std::unique_ptr<AudioEndpoint>> find_device(AudioSystem& system,
                                                   const std::optional<std::string>& selector) {
    if (!selector) return system.default_endpoint(EndpointKind::Render);
    if (selector->empty()) return system.default_endpoint(EndpointKind::Capture);
    const std::string wanted = to_lower_unicode(*selector);
    auto endpoints = BRENVIK_TRY(system.capture_endpoints());
    for (auto& endpoint : endpoints) {
        if (to_lower_unicode(device_name(*endpoint)).find(wanted) != std::string::npos) {
            return std::move(endpoint);
        }
    }
    return make_error("no capture device named \"{}\"", escape_controls(*selector));
}

}  // namespace brenvik::audio
