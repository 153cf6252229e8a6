#pragma once
// What the start-up needs of the operating system. Implemented once per backend.

#include <string>
#include <vector>

#include "base/error.hpp"

namespace brenvik::platform {

// The command line as UTF-8 texts, position 0 the program, from what the C runtime gave `main`.
// Fails on an argument that has no UTF-8 form.
Result<std::vector<std::string>> command_line(int argc, char** argv);

// Attaches to the console of the parent process when there is one; true when attached.
bool attach_parent_console();

// Joins the main thread to the system's component runtime for the rest of the process (on
// Windows the multithreaded apartment of the Windows Runtime); where there is none, nothing but
// the process-wide settings that have to come before any thread starts.
Result<void> init_system_runtime();

// The per-user application-data folder (the configuration folder's parent); empty when unknown,
// which makes the configuration folder relative.
std::string app_data_dir();

// The full path of the running executable.
Result<std::string> executable_path();

}  // namespace brenvik::platform
