#include "platform/open.hpp"

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/linux/bus_support.hpp"
#include "support/temp_dir.hpp"

namespace brenvik::platform {
namespace {

// Puts an opener into PATH that writes its arguments to a file, one per line.
class RecordingOpener {
  public:
    RecordingOpener() : path_("PATH", (dir_.str() + ":" + std::getenv("PATH")).c_str()) {
        const std::string script = dir_.file("xdg-open");
        std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > "
                              << output() << ".part && mv " << output() << ".part " << output()
                              << "\n";
        ::chmod(script.c_str(), 0755);
    }
    std::string output() const { return dir_.file("arguments"); }
    // The arguments of the one run, once it has written them.
    std::string arguments() const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            std::ifstream in(output());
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

  private:
    testing_support::TempDir dir_;
    testing_support::ScopedEnv path_;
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
