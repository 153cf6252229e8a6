#include "app/monitors.hpp"

// The monitor list comes from the video devices module, which is not in the build yet; until it
// is, the shell sees no monitors: the Monitor submenu stays empty and no monitor change is seen.

namespace brenvik::app {

std::vector<std::string> monitor_descriptions() {
    return {};
}
std::vector<MenuMonitor> menu_monitors() {
    return {};
}
std::vector<WatchedMonitor> watched_monitors() {
    return {};
}

}  // namespace brenvik::app
