#pragma once
// What the shell reads of the monitor list; a failing list reads as empty.

#include <string>
#include <vector>

#include "app/menu.hpp"
#include "app/supervision.hpp"

namespace brenvik::app {

// The description of every monitor, in list order.
std::vector<std::string> monitor_descriptions();
std::vector<MenuMonitor> menu_monitors();
std::vector<WatchedMonitor> watched_monitors();

}  // namespace brenvik::app
