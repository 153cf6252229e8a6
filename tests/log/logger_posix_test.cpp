// The log file when its folder is removed while it is open, which POSIX allows and Windows refuses.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "config/folders.hpp"
#include "log/log.hpp"
#include "log/setup.hpp"
#include "support/environment.hpp"
#include "support/temp_dir.hpp"

namespace brenvik::log {
namespace {

using testing_support::APP_DATA_VARIABLE;
using testing_support::ScopedEnv;
using testing_support::TempDir;

TEST(InitLogging, TheFileFollowsItsFolderWhenItIsMadeAgain) {
    TempDir dir;
    const ScopedEnv app_data(APP_DATA_VARIABLE, dir.str().c_str());
    init_logging(false, log_file_path());
    const auto folder = dir.path() / "brenvik";
    const auto read_log = [&] {
        std::ifstream f(folder / "brenvik.log");
        return std::string((std::istreambuf_iterator<char>(f)), {});
    };
    // As the tick does: the check, then what else it logs.
    const auto log_line = [](const char* text) {
        reopen_replaced_log_files();
        info("brenvik", "{}", text);
    };
    log_line("before");
    std::filesystem::remove_all(folder);
    log_line("while gone");  // into the deleted file; the folder is not made here
    EXPECT_FALSE(std::filesystem::exists(folder));
    std::filesystem::create_directories(folder);
    log_line("back");
    log_line("again");
    const std::string text = read_log();
    EXPECT_EQ(text.find("before"), std::string::npos);
    EXPECT_EQ(text.find("while gone"), std::string::npos);
    EXPECT_NE(text.find("[INFO] back\n"), std::string::npos) << text;
    EXPECT_NE(text.find("[INFO] again\n"), std::string::npos) << text;

    // A file put in its place is followed as well; an unchanged one is kept.
    std::filesystem::remove(folder / "brenvik.log");
    std::ofstream(folder / "brenvik.log") << "someone's line\n";
    log_line("after");
    EXPECT_EQ(read_log().substr(0, 15), "someone's line\n");
    EXPECT_NE(read_log().find("[INFO] after\n"), std::string::npos);
}

}  // namespace
}  // namespace brenvik::log
