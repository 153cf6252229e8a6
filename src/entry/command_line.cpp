/*
 * Turns the argument list into one Command value and then runs it. Parsing picks the variant
 * alternative from position 1 and fills it from the later positions, with defaults from the
 * structs or the call; running dispatches on the alternative held and logs a failure. The two
 * steps are separate, so a malformed seconds argument comes back as an error before a mode has
 * started.
 */
#include "entry/command_line.hpp"

#include "app/app_mode.hpp"
#include "config/autostart_mode.hpp"
#include "entry/run_sound.hpp"
#include "log/log.hpp"
#include "pipeline/clip_mode.hpp"
#include "video/modes.hpp"

namespace brenvik {

// "+15" reads as 15. A lone "+", "-5" and " 5" are invalid digits.
Result<uint64_t> parse_seconds(std::string_view text) {
    if (text.empty()) return make_error("cannot parse integer from empty string");
    std::string_view digits = text;
    if (digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return make_error("invalid digit found in string");
    uint64_t value = 0;
    bool overflow = false;
    for (char c : digits) {
        if (c < '0' || c > '9') return make_error("invalid digit found in string");
        // Tests before multiplying, so the arithmetic cannot wrap: 1844674407370955161 followed by
        // 5 is exactly UINT64_MAX and passes, followed by 6 it overflows.
        const auto digit = static_cast<uint64_t>(c - '0');
        // Every character is checked first: "99999999999999999999x" is an invalid digit.
        if (!overflow && (value > (UINT64_MAX - digit) / 10)) overflow = true;
        if (!overflow) value = value * 10 + digit;
    }
    if (overflow) return make_error("number too large to fit in target type");
    return value;
}

// The parse error is dropped, so "1x" acts like a missing adapter instead of failing the command.
std::optional<uint64_t> parse_adapter_index(std::string_view text) {
    auto value = parse_seconds(text);
    if (!value) return std::nullopt;
    return *value;
}

namespace {

// The view points into `args`, whose strings must outlive it.
std::optional<std::string_view> arg(std::span<const std::string> args, size_t pos) {
    if (pos < args.size()) return args[pos];
    return std::nullopt;
}

std::string arg_or(std::span<const std::string> args, size_t pos, std::string_view fallback) {
    return std::string(arg(args, pos).value_or(fallback));
}

Result<Command> parse_record(std::span<const std::string> args, bool hdr) {
    RecordCommand cmd;
    // The fallback views the field being assigned; arg_or builds a separate string first, so the
    // default survives.
    cmd.encoder = arg_or(args, 2, cmd.encoder);
    cmd.seconds = BRENVIK_TRY(parse_seconds(arg_or(args, 3, "10")));
    cmd.output = arg_or(args, 4, cmd.output);
    if (auto index = arg(args, 5)) cmd.adapter = parse_adapter_index(*index);
    cmd.hdr = hdr;
    return cmd;
}

}  // namespace

Result<Command> parse_command_line(std::span<const std::string> args,
                                   const std::string& default_config_path) {
    const auto mode = arg(args, 1);
    if (!mode) return AppCommand{default_config_path};
    if (*mode == "--clip") {
        ClipCommand cmd;
        cmd.seconds = BRENVIK_TRY(parse_seconds(arg_or(args, 2, "15")));
        cmd.config_path = arg_or(args, 3, default_config_path);
        cmd.sound = arg(args, 4) == "sound";
        return cmd;
    }
    if (*mode == "--sound") return SoundCommand{arg(args, 2) == "bonus"};
    if (*mode == "--record") return parse_record(args, false);
    if (*mode == "--record-hdr") return parse_record(args, true);
    if (*mode == "--selftest") {
        SelftestCommand cmd;
        cmd.encoder = arg_or(args, 2, cmd.encoder);
        cmd.output = arg_or(args, 3, cmd.output);
        return cmd;
    }
    if (*mode == "--autostart") {
        // Absent means on; a word other than "on", such as "ON", means off.
        return AutostartCommand{arg_or(args, 2, "on") == "on",
                                arg_or(args, 3, default_config_path)};
    }
    // An unmatched first word becomes the configuration path, so a mistyped option also starts the
    // application.
    return AppCommand{std::string(*mode)};
}

Result<void> run_command(Command command) {
    Result<void> result = std::visit(
        [](auto& cmd) -> Result<void> {
            using T = std::decay_t<decltype(cmd)>;
            if constexpr (std::is_same_v<T, AppCommand>) {
                return app::run_app(std::move(cmd.config_path));
            } else if constexpr (std::is_same_v<T, ClipCommand>) {
                return run_clip(cmd.seconds, cmd.config_path, cmd.sound);
            } else if constexpr (std::is_same_v<T, SoundCommand>) {
                return run_sound(cmd.bonus);
            } else if constexpr (std::is_same_v<T, RecordCommand>) {
                return video::run_record(cmd.encoder, cmd.seconds, cmd.output, cmd.adapter,
                                         cmd.hdr);
            } else if constexpr (std::is_same_v<T, SelftestCommand>) {
                return video::run_selftest(cmd.encoder, cmd.output);
            } else {
                // Takes the one alternative left, AutostartCommand. A new alternative needs its
                // own branch above, or it lands here.
                return run_autostart(cmd.on, cmd.config_path);
            }
        },
        command);
    if (!result) log::error("brenvik", "{:#}", result.error());
    return result;
}

}  // namespace brenvik
