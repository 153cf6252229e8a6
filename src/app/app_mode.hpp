#pragma once
// The tray application as a command-line mode.

#include <string>

#include "base/error.hpp"

namespace brenvik::app {

// The tray application, until the user quits; success also when another instance runs.
Result<void> run_app(std::string config_path);

}  // namespace brenvik::app
