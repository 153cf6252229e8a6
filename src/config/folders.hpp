#pragma once
// The program's folder and the default configuration path.

#include <string>

namespace brenvik {

// The application-data folder joined with "brenvik"; relative "brenvik" when that is unknown.
// Never fails; creates nothing.
std::string config_dir();

// `config_dir` joined with "config.toml".
std::string default_config_path();

}  // namespace brenvik
