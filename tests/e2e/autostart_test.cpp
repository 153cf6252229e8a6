// The --autostart mode: the configuration file's entry and the session's sign-in entry.

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "config/text.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace brenvik {
namespace {

using testing_support::program_path;
using testing_support::run_process;
using testing_support::TempDir;

// Runs the built program with --autostart in a temporary home and checks its exit status, the
// configuration file and the desktop entry. Both files land under that home because
// XDG_CONFIG_HOME points there, and read_file() returns their raw bytes for comparison. A file
// that cannot be opened reads as an empty string, so a missing file fails a comparison with
// expected text.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

struct ModeRun {
    int status;
    std::string err;
};

ModeRun autostart(const TempDir& home, std::vector<std::string> args) {
    args.insert(args.begin(), {program_path(), "--autostart"});
    const auto r = run_process(args, {{"XDG_CONFIG_HOME", home.str()}}, home.str());
    return {r.exit_status, r.err};
}

TEST(AutostartMode, OffOnAMissingPathCreatesTheDefaultFile) {
    TempDir home;
    const std::string config = home.file("deep/er/config.toml");
    const ModeRun r = autostart(home, {"off", config});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(config), DEFAULT_CONFIG_TEXT);  // start_with_windows = false already
    EXPECT_FALSE(std::filesystem::exists(home.file("autostart/brenvik.desktop")));
}

TEST(AutostartMode, SwitchesOnAndOff) {
    TempDir home;
    const std::string config = home.file("brenvik/config.toml");
    const std::string entry = home.file("autostart/brenvik.desktop");

    ModeRun r = autostart(home, {});  // on, default configuration path
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(config), set_start_with_windows_entry(DEFAULT_CONFIG_TEXT, true));
    EXPECT_EQ(read_file(entry), "[Desktop Entry]\nType=Application\nName=brenvik\nExec=\"" +
                                    std::filesystem::canonical(program_path()).string() + "\"\n");

    // The user's own lines survive; every word but "on" switches off, twice without fault.
    std::ofstream(config, std::ios::app) << "# mine\n";
    for (const char* word : {"ON", "off"}) {
        r = autostart(home, {word});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_FALSE(std::filesystem::exists(entry));
    }
    // Switching on changed the default text and switching off must restore it exactly, so the
    // appended line is the one difference left.
    EXPECT_EQ(read_file(config), std::string(DEFAULT_CONFIG_TEXT) + "# mine\n");
}

TEST(AutostartMode, TheProgramPathIsOneQuotedArgument) {
    // Blanks, quotes, dollars, backslashes and percent signs must not split or expand the path.
    TempDir home;
    const std::filesystem::path folder = home.path() / "my tools" / "a\"b$c\\d%e`f";
    std::filesystem::create_directories(folder);
    const std::filesystem::path program = folder / "brenvik";
    // The entry names the binary that ran, so a copy has to be started from the awkward folder
    // itself; autostart() would run the program at its usual path.
    std::filesystem::copy_file(program_path(), program);
    const auto r = run_process({program.string(), "--autostart", "on", home.file("c.toml")},
                               {{"XDG_CONFIG_HOME", home.str()}}, home.str());
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(read_file(home.file("autostart/brenvik.desktop")),
              "[Desktop Entry]\nType=Application\nName=brenvik\nExec=\"" + home.str() +
                  "/my tools/a\\\\\"b\\\\$c\\\\\\\\d%%e\\\\`f/brenvik\"\n");
}

TEST(AutostartMode, AnUnreadableFileIsTheModesError) {
    TempDir home;
    const std::string config = home.file("config.toml");
    // The byte 0xFF occurs in no valid UTF-8 text, so reading must fail; the checks below then
    // require the file unchanged and no desktop entry written.
    std::ofstream(config, std::ios::binary) << "\xFF";
    const ModeRun r = autostart(home, {"on", config});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Error: stream did not contain valid UTF-8\n"), std::string::npos)
        << r.err;
    EXPECT_EQ(read_file(config), "\xFF");
    EXPECT_FALSE(std::filesystem::exists(home.file("autostart/brenvik.desktop")));
}

}  // namespace
}  // namespace brenvik
