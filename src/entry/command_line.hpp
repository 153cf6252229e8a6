#pragma once
// The command-line table: position 1 chooses the mode, further positions are its arguments with
// their defaults. Words are compared exactly.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "base/error.hpp"

namespace brenvik {

struct AppCommand {
    std::string config_path;
};
struct ClipCommand {
    uint64_t seconds = 15;
    std::string config_path;
    bool sound = false;
};
struct SoundCommand {
    bool bonus = false;
};
struct RecordCommand {
    std::string encoder = "h264_amf";
    uint64_t seconds = 10;
    std::string output = "record.mp4";
    std::optional<uint64_t> adapter;
    bool hdr = false;
};
struct SelftestCommand {
    std::string encoder = "h264_amf";
    std::string output = "selftest.mp4";
};
struct AutostartCommand {
    bool on = true;
    std::string config_path;
};

using Command = std::variant<AppCommand, ClipCommand, SoundCommand, RecordCommand, SelftestCommand,
                             AutostartCommand>;

// `args[0]` is the program path and is not looked at. Fails only on a malformed seconds argument.
Result<Command> parse_command_line(std::span<const std::string> args,
                                   const std::string& default_config_path);

// A decimal u64 with an optional leading "+".
Result<uint64_t> parse_seconds(std::string_view text);

// The same reading, but anything that does not read counts as absent.
std::optional<uint64_t> parse_adapter_index(std::string_view text);

// Runs the mode; an error it returns has been logged as "{:#}" under "brenvik".
Result<void> run_command(Command command);

}  // namespace brenvik
