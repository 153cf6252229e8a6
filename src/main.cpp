// Process entry: console, logging, FFmpeg's log bridge, then the mode of the command line.

#include <cstdio>
#include <string>
#include <vector>

#include "base/panic.hpp"
#include "base/thread.hpp"
#include "config/folders.hpp"
#include "entry/command_line.hpp"
#include "ff/log.hpp"
#include "log/setup.hpp"
#include "platform/system.hpp"

namespace {

brenvik::Result<void> run_main(int argc, char** argv) {
    using namespace brenvik;
    set_current_thread_name("main");
    const bool console = platform::attach_parent_console();
    // The command line is read before the logger exists so that a malformed number creates
    // nothing on disk; the reading touches nothing and logs nothing.
    const std::vector<std::string> args = BRENVIK_TRY(platform::command_line(argc, argv));
    Result<Command> command = parse_command_line(args, default_config_path());
    if (!command) return std::unexpected(std::move(command).error());
    log::init_logging(console);
    ff::install_ffmpeg_logging();
    return run_command(std::move(*command));
}

}  // namespace

int main(int argc, char** argv) {
    try {
        auto result = run_main(argc, argv);
        if (result) return 0;
        const std::string text = "Error: " + result.error().multiline() + "\n";
        std::fwrite(text.data(), 1, text.size(), stderr);
        return 1;
    } catch (const brenvik::Panic& p) {
        brenvik::report_panic("main", p);
        return brenvik::PANIC_EXIT_STATUS;
    }
}
