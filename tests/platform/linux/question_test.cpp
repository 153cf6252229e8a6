/*
 * Checks how ask_yes_no picks a dialog program from PATH, what arguments it passes and how it
 * turns the exit status into an answer. Scripts named like the real programs take their place and
 * leave their arguments in a file, which also shows whether they were run.
 */
#include "platform/question.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "support/temp_dir.hpp"

namespace brenvik::platform {
namespace {

using testing_support::TempDir;

// A stand-in dialog program on PATH that writes its arguments, one a line, and exits with the
// given status.
void write_dialog(const TempDir& dir, const std::string& name, int status) {
    const std::string path = dir.file(name);
    std::ofstream(path) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > "
                        << dir.file(name + ".args") << "\nexit " << status << "\n";
    ::chmod(path.c_str(), 0755);
}

// A missing file reads as an empty string, which the test takes to mean that the dialog was not
// run.
std::string read_all(const std::string& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

TEST(AskYesNo, AnswersFromTheDialogFoundOnPath) {
    // Quotes, markup and shell syntax must reach the dialog unchanged, as part of one argument.
    const std::string text = "Replace \"$HOME\" <b>now</b>? `rm -rf x`; $(id)";
    struct Case {
        std::vector<std::pair<std::string, int>> dialogs;
        bool answer;
        std::string used;
        std::string args;
    };
    // Exit status 0 means yes and 1 means no; with no dialog at all the answer is no. When zenity
    // says no, kdialog is not asked, although here it would say yes.
    const Case cases[] = {
        {{}, false, "", ""},
        {{{"zenity", 0}},
         true,
         "zenity",
         "--question\n--no-markup\n--default-cancel\n--icon-name=dialog-warning\n--title=brenvik\n"
         "--text=" +
             text + "\n"},
        {{{"zenity", 1}, {"kdialog", 0}}, false, "zenity", ""},
        {{{"kdialog", 0}}, true, "kdialog", "--title\nbrenvik\n--warningyesno\n" + text + "\n"},
        {{{"kdialog", 1}}, false, "kdialog", ""},
    };
    for (const auto& c : cases) {
        TempDir dir;
        for (const auto& [name, status] : c.dialogs) write_dialog(dir, name, status);
        ::setenv("PATH", (dir.str() + ":/bin:/usr/bin").c_str(), 1);
        EXPECT_EQ(ask_yes_no("brenvik", text), c.answer) << c.used;
        if (c.used.empty()) continue;
        const std::string args = read_all(dir.file(c.used + ".args"));
        EXPECT_FALSE(args.empty()) << c.used << " was not asked";
        // An empty `args` in a case means that the arguments are not compared, just that there
        // were some.
        if (!c.args.empty()) {
            EXPECT_EQ(args, c.args);
        }
        // Only the first dialog found asks.
        EXPECT_EQ(read_all(dir.file("kdialog.args")).empty(), c.used == "zenity");
    }
}

}  // namespace
}  // namespace brenvik::platform
