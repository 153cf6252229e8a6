// Process entry: console, logging, the system's component runtime, FFmpeg's log bridge, then the
// mode of the command line.

#include <string>
#include <vector>

#include "base/panic.hpp"
#include "base/thread.hpp"
#include "config/folders.hpp"
#include "entry/command_line.hpp"
#include "ff/log.hpp"
#include "log/setup.hpp"
#include "platform/files.hpp"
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
    log::init_logging(console, log_file_path());
    // Its failure ends the program before any mode runs, without a log line.
    if (auto runtime = platform::init_system_runtime(); !runtime)
        return std::unexpected(std::move(runtime).error());
    ff::install_ffmpeg_logging();
    return run_command(std::move(*command));
}

}  // namespace

int main(int argc, char** argv) {
    try {
        auto result = run_main(argc, argv);
        if (result) return 0;
        // The console sink's stream: a Windows program of the GUI subsystem has no C runtime
        // stream to the console it attached to.
        brenvik::platform::standard_error_stream()->write("Error: " + result.error().multiline() +
                                                          "\n");
        return 1;
    } catch (const brenvik::Panic& p) {
        brenvik::report_panic("main", p);
        return brenvik::PANIC_EXIT_STATUS;
    }
}
