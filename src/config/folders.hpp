#pragma once
// The program's folder, the default configuration path and the log file's.

#include <string>

namespace brenvik {

// The application-data folder joined with "brenvik"; relative "brenvik" when that is unknown.
// Never fails; creates nothing.
std::string config_dir();

// `config_dir` joined with "config.toml".
std::string default_config_path();

// `config_dir` joined with "brenvik.log".
std::string log_file_path();

}  // namespace brenvik
