#pragma once
// Backend-internal: an adapter is a DRM render node or the CPU, and so is its device.

#include <string>

namespace brenvik::platform {

struct Adapter {
    std::string render_node;  // empty for the software adapter
    bool first = false;       // the adapter the monitors are reported on
};

struct Device {
    std::string render_node;
};

}  // namespace brenvik::platform
