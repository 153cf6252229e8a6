// The program binary's entry: exit statuses, the "Error: " output and what it leaves on disk.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace brenvik {
namespace {

using testing_support::program_path;
using testing_support::run_process;
using testing_support::TempDir;

TEST(ProgramEntry, MalformedSecondsCreateNothing) {
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    // The minus sign counts as a bad digit, and twenty nines exceed the largest 64-bit number,
    // 18446744073709551615.
    const Case cases[] = {
        {{"--clip", "-5"}, "Error: invalid digit found in string\n"},
        {{"--clip", ""}, "Error: cannot parse integer from empty string\n"},
        {{"--record", "e", "99999999999999999999"},
         "Error: number too large to fit in target type\n"},
    };
    for (const auto& c : cases) {
        // A fresh folder for each case, so the emptiness check below judges that run alone.
        TempDir home;
        std::vector<std::string> argv = {program_path()};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        auto r = run_process(argv, {{"XDG_CONFIG_HOME", home.str()}}, home.str());
        EXPECT_EQ(r.exit_status, 1);
        // Equality, not a search: a log line on standard error before the message would fail this
        // too.
        EXPECT_EQ(r.err, c.err);
        EXPECT_TRUE(std::filesystem::is_empty(home.path())) << "something was created";
    }
}

TEST(ProgramEntry, ModeErrorIsLoggedThenPrinted) {
    TempDir home;
    // Standard error is a pipe here, so the console sink gets the log line before "Error: ".
    auto r = run_process({program_path(), "--selftest", "no-such-encoder", "o.mp4"},
                         {{"XDG_CONFIG_HOME", home.str()}}, home.str());
    EXPECT_EQ(r.exit_status, 1);
    // The leading newline makes the match start a line and requires output before it, which proves
    // the order.
    const size_t at = r.err.find("\nError: ");
    ASSERT_NE(at, std::string::npos) << r.err;
    // The pattern is 8 characters long: with `at` 40 and the next newline at 60, the message is
    // the 12 characters from 48 to 59.
    const std::string message = r.err.substr(at + 8, r.err.find('\n', at + 1) - at - 8);
    EXPECT_NE(r.err.find("[ERROR] " + message + "\n"), std::string::npos) << r.err;
    // A missing log file reads as empty text, so the search below then fails.
    std::ifstream log(home.file("brenvik/brenvik.log"));
    std::string contents((std::istreambuf_iterator<char>(log)), {});
    EXPECT_NE(contents.find("[ERROR] " + message + "\n"), std::string::npos) << contents;
}

}  // namespace
}  // namespace brenvik
