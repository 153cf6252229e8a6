#pragma once
// --autostart: start at sign-in switched in the configuration file and the session.

#include <string>

#include "base/error.hpp"

namespace brenvik {

// Switches start at sign-in on or off in the configuration file and the session.
Result<void> run_autostart(bool on, const std::string& config_path);

}  // namespace brenvik
