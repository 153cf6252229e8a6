#include "platform/open.hpp"

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/linux/bus_support.hpp"
#include "platform/message_loop.hpp"
#include "support/memory_sink.hpp"
#include "support/temp_dir.hpp"

namespace brenvik::platform {
namespace {

// Puts an opener with this shell body into PATH.
class ScriptedOpener {
  public:
    explicit ScriptedOpener(const std::string& body)
        : path_("PATH", (dir_.str() + ":" + std::getenv("PATH")).c_str()) {
        const std::string script = dir_.file("xdg-open");
        std::ofstream(script) << "#!/bin/sh\n" << body << "\n";
        ::chmod(script.c_str(), 0755);
    }

  private:
    testing_support::TempDir dir_;
    testing_support::ScopedEnv path_;
};

// The text of a file that the opener writes under another name and then moves into place.
std::string read_once_written(const std::string& path) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream in(path);
        if (in) {
            std::stringstream s;
            s << in.rdbuf();
            return s.str();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ADD_FAILURE() << "the opener did not run";
    return {};
}

// An opener that writes its arguments to a file, one per line.
class RecordingOpener {
  public:
    RecordingOpener()
        : opener_("for a in \"$@\"; do printf '%s\\n' \"$a\"; done > " + output() + ".part && mv " +
                  output() + ".part " + output()) {}
    // The arguments of the one run, once it has written them.
    std::string arguments() const { return read_once_written(output()); }

  private:
    std::string output() const { return out_.file("arguments"); }

    testing_support::TempDir out_;
    ScriptedOpener opener_;
};

TEST(OpenInFileManager, HandsThePathOverAsOneArgument) {
    struct Case {
        std::string path, argument;
    };
    const Case cases[] = {
        {"/home/u/My Clips", "/home/u/My Clips\n"},
        {"-rf $(x) ; y", "./-rf $(x) ; y\n"},  // never read as an option or by a shell
    };
    for (const auto& c : cases) {
        RecordingOpener opener;
        ASSERT_TRUE(open_in_file_manager(c.path)) << c.path;
        EXPECT_EQ(opener.arguments(), c.argument);
    }
}

TEST(OpenInFileManager, TheOpenerStartsWithNoSignalBlocked) {
    // The loop blocks the requests to end in this thread, which the opener must not inherit.
    auto loop = MessageLoop::create();
    ASSERT_TRUE(loop);
    testing_support::TempDir out;
    const std::string mask = out.file("mask");
    // Read by the shell itself: a child it forks would race with the signals the shell blocks
    // around the fork.
    ScriptedOpener opener(
        "while IFS= read -r l; do case \"$l\" in SigBlk*) printf '%s\\n' \"$l\" > " + mask +
        ".part;; esac; done < /proc/$$/status; mv " + mask + ".part " + mask);
    ASSERT_TRUE(open_in_file_manager("/tmp"));
    EXPECT_EQ(read_once_written(mask), "SigBlk:\t0000000000000000\n");
}

TEST(OpenInFileManager, AFailureOfTheOpenerItselfIsLogged) {
    auto* sink = testing_support::install_memory_sink();
    ScriptedOpener opener("exit 4");
    ASSERT_TRUE(open_in_file_manager("/home/u/Clips"));
    const std::string expected =
        "xdg-open could not open /home/u/Clips: it ended with exit status 4";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::vector<std::string> lines;
    while (lines.empty() && std::chrono::steady_clock::now() < deadline) {
        lines = sink->lines();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(testing_support::message_of(lines[0]), expected);
    EXPECT_NE(lines[0].find("[WARN]"), std::string::npos);
}

TEST(OpenInFileManager, ReportsAMissingOpener) {
    testing_support::TempDir empty;
    testing_support::ScopedEnv path("PATH", empty.str().c_str());
    auto opened = open_in_file_manager("/tmp");
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().message(),
              "xdg-open could not be started: No such file or directory (os error 2)");
    EXPECT_EQ(open_in_file_manager("").error().message(), "there is no path to open");
}

}  // namespace
}  // namespace brenvik::platform
