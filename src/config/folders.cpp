/*
 * Builds the program's file paths as text, with both file paths based on config_dir so they share
 * one folder.
 */
#include "config/folders.hpp"

#include "base/paths.hpp"
#include "platform/system.hpp"

namespace brenvik {

std::string config_dir() {
    return join_path(platform::app_data_dir(), "brenvik");
}

std::string default_config_path() {
    return join_path(config_dir(), "config.toml");
}

std::string log_file_path() {
    return join_path(config_dir(), "brenvik.log");
}

}  // namespace brenvik
