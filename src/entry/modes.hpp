#pragma once
// The operations behind the command-line modes. Each is defined by the module that does its work.

#include <cstdint>
#include <optional>
#include <string>

#include "base/error.hpp"

namespace brenvik {

// The tray application, until the user quits; success also when another instance runs.
Result<void> run_app(std::string config_path);
// Records for `seconds` and saves one whole clip.
Result<void> run_clip(uint64_t seconds, const std::string& config_path, bool sound);
// Plays the confirmation sound, with its extra part when `bonus`.
Result<void> run_sound(bool bonus);
// Records a monitor into a file for `seconds`.
Result<void> run_record(const std::string& encoder, uint64_t seconds, const std::string& output,
                        std::optional<uint64_t> adapter, bool hdr);
// Encodes a synthetic picture with the encoder into a file.
Result<void> run_selftest(const std::string& encoder, const std::string& output);
// Switches start at sign-in on or off in the configuration file and the session.
Result<void> run_autostart(bool on, const std::string& config_path);

}  // namespace brenvik
