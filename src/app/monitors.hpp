#pragma once
// What the shell reads of the monitor list; a failing list reads as empty.

#include <string>
#include <vector>

#include "app/menu.hpp"
#include "app/supervision.hpp"
#include "video/devices.hpp"

namespace brenvik::app {

// `list_monitors`, or none when it fails.
std::vector<video::MonitorInfo> listed_monitors();

// The description of every monitor, in list order.
std::vector<std::string> monitor_descriptions(const std::vector<video::MonitorInfo>& monitors);
std::vector<MenuMonitor> menu_monitors(const std::vector<video::MonitorInfo>& monitors);
std::vector<WatchedMonitor> watched_monitors(const std::vector<video::MonitorInfo>& monitors);

}  // namespace brenvik::app
