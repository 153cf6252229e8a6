/*
 * Reads the monitor list afresh on every call and reduces each entry, in list order, to the fields
 * its caller works with.
 */
#include "app/monitors.hpp"

#include "video/devices.hpp"

namespace brenvik::app {

namespace {

std::vector<video::MonitorInfo> monitors_or_none() {
    auto monitors = video::list_monitors();
    if (!monitors) return {};
    // Moved out because the list is local to this call and would otherwise be copied on return.
    return std::move(*monitors);
}

}  // namespace

std::vector<std::string> monitor_descriptions() {
    std::vector<std::string> out;
    for (const auto& m : monitors_or_none()) out.push_back(video::describe_monitor(m));
    return out;
}

std::vector<MenuMonitor> menu_monitors() {
    std::vector<MenuMonitor> out;
    for (const auto& m : monitors_or_none()) out.push_back({m.name, m.width, m.height});
    return out;
}

std::vector<WatchedMonitor> watched_monitors() {
    std::vector<WatchedMonitor> out;
    for (const auto& m : monitors_or_none()) out.push_back({m.name, m.hdr_white});
    return out;
}

}  // namespace brenvik::app
