// libFuzzer target for the configuration reader and the text edits.
//
// Input: a configuration text; when it holds a NUL byte, the part after the first NUL picks the
// section, key and value of a line edit ("section\0key\0value").

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

#include "base/strftime.hpp"
#include "config/load.hpp"
#include "config/read.hpp"
#include "config/text.hpp"

namespace {

// Cuts at the first NUL and moves rest past it. Without a NUL the part is everything and rest
// becomes empty, so later calls give empty parts: "a\0b" yields "a", "b", then "".
std::string_view next_part(std::string_view& rest) {
    const auto end = rest.find('\0');
    const std::string_view part = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    return part;
}

// Aborts rather than using assert, so the checks also hold in builds with NDEBUG, and libFuzzer
// records the input as a crash.
void require(bool condition) {
    if (!condition) std::abort();
}

// The process id keeps fuzzers running in parallel from overwriting each other's file.
const std::string& scratch_path() {
    static const std::string path = "/tmp/brenvik-fuzz-" + std::to_string(::getpid()) + ".toml";
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    const std::string_view text = next_part(rest);
    const std::string_view section = next_part(rest);
    const std::string_view key = next_part(rest);
    // Takes all that is left uncut, so unlike the other parts it can itself contain NUL bytes.
    const std::string_view value = rest;

    if (auto config = brenvik::parse_config(text)) {
        // Text that the full reader accepts must also pass as a plain table.
        require(brenvik::parse_config_table(text).has_value());
        const auto warnings = brenvik::validate_config(*config);
        (void)warnings;
        require(config->video.fps >= 1 && config->video.fps <= 240);
        brenvik::format_strftime(config->output.filename, brenvik::LocalDateTime{});
    } else {
        require(!config.error().message.empty());
    }

    const std::string edited = brenvik::set_config_entry(text, section, key, value);
    require(edited.empty() || edited.back() == '\n');
    const bool carriage_return_given =
        text.find('\r') != std::string_view::npos || section.find('\r') != std::string_view::npos ||
        key.find('\r') != std::string_view::npos || value.find('\r') != std::string_view::npos;
    // An edit may not bring in CRLF line ends by itself; a carriage return must come from one of
    // the four inputs.
    require(edited.find("\r\n") == std::string::npos || carriage_return_given);

    const std::string& path = scratch_path();
    {
        // The inner scope closes the stream, so the text is flushed before the file is used by
        // path below.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
    brenvik::add_new_config_entries(path);
    return 0;
}
