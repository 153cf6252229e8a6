/*
 * Turns the video module's monitor list into the plain text, menu and watch forms that the app
 * uses. Each conversion keeps the list order, so an index means the same monitor in all of them.
 */
#include "app/monitors.hpp"

namespace brenvik::app {

std::vector<video::MonitorInfo> listed_monitors() {
    auto monitors = video::list_monitors();
    // `monitor_change_reason` gives no reason for an empty list.
    if (!monitors) return {};
    return std::move(*monitors);
}

std::vector<std::string> monitor_descriptions(const std::vector<video::MonitorInfo>& monitors) {
    std::vector<std::string> out;
    for (const auto& m : monitors) out.push_back(video::describe_monitor(m));
    return out;
}

std::vector<MenuMonitor> menu_monitors(const std::vector<video::MonitorInfo>& monitors) {
    std::vector<MenuMonitor> out;
    for (const auto& m : monitors) out.push_back({m.name, m.width, m.height});
    return out;
}

std::vector<WatchedMonitor> watched_monitors(const std::vector<video::MonitorInfo>& monitors) {
    std::vector<WatchedMonitor> out;
    for (const auto& m : monitors) out.push_back({m.name, m.hdr_white});
    return out;
}

}  // namespace brenvik::app
