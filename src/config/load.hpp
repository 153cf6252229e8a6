#pragma once
// Loading the configuration file into a `Config` that needs no further checks, and the clip
// folder. Nothing here logs or fails: every problem is a warning or an error text for the caller.

#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "config/config.hpp"

namespace brenvik {

struct LoadedConfig {
    Config config;
    std::vector<std::string> warnings;  // in the order they arose
};

// `output.dir` as it stands, else the user's Videos folder joined with "brenvik". Creates nothing.
std::string output_dir(const Config& config);

// Reads the file (writing the default text when it does not exist), then checks and repairs the
// values. A file that cannot be read or parsed gives the defaults and is never overwritten.
LoadedConfig load_config(const std::string& path);

// The checks and repairs of `load_config` alone, on a configuration already read.
std::vector<std::string> validate_config(Config& config);

// Succeeds when the file reads (or does not exist); else the error whose message is the text to
// show. Writes nothing.
Result<void> check_config(const std::string& path);

}  // namespace brenvik
