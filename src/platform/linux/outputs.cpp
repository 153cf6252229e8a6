// X11 does not say which adapter scans out which monitor, so every RandR monitor is reported on
// the first adapter (the first render node, or the CPU when there is none).

#include "platform/graphics.hpp"
#include "platform/linux/adapter.hpp"
#include "platform/linux/x11.hpp"

namespace brenvik::platform {

Result<std::vector<OutputDesc>> enumerate_outputs(const Adapter& adapter) {
    std::vector<OutputDesc> out;
    if (!adapter.first) return out;
    x11::Display display = BRENVIK_TRY(x11::connect());
    const auto monitors =
        BRENVIK_TRY(x11::list_monitors(display.connection.get(), display.screen->root));
    // Desktop coordinates put the primary monitor's corner at the origin.
    int32_t origin_x = 0, origin_y = 0;
    for (const auto& m : monitors)
        if (m.primary) origin_x = m.x, origin_y = m.y;
    for (const auto& m : monitors) {
        const int32_t left = m.x - origin_x, top = m.y - origin_y;
        out.push_back({m.name, true, left, top, left + static_cast<int32_t>(m.width),
                       top + static_cast<int32_t>(m.height), std::nullopt,
                       MonitorHandle{m.name_atom}});
    }
    return out;
}

}  // namespace brenvik::platform
