// Configuration files the system cannot read or create, with the error numbers and texts of a
// POSIX system, which also reports a file standing in a folder's place as such (Windows reports
// the path as not found).

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "config/load.hpp"
#include "support/file_text.hpp"
#include "support/temp_dir.hpp"

namespace brenvik {
namespace {

using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

TEST(LoadConfig, UnreadableFilesGiveDefaultsAndOneWarning) {
    TempDir dir;
    const std::string utf16 = dir.file("utf16.toml");
    write_file(utf16, std::string("\xFF\xFE[\0v\0]\0", 8));
    const std::string folder = dir.file("folder.toml");
    std::filesystem::create_directory(folder);
    const std::string blocked = dir.file("file/config.toml");  // its folder is a file
    write_file(dir.file("file"), "x");

    struct Case {
        std::string path, warning;
    };
    const Case cases[] = {
        {utf16, utf16 + ": stream did not contain valid UTF-8"},
        {folder, folder + ": Is a directory (os error 21)"},
        {blocked, blocked + ": Not a directory (os error 20)"},
    };
    for (const auto& c : cases) {
        const LoadedConfig loaded = load_config(c.path);
        EXPECT_EQ(loaded.config, Config::defaults());
        EXPECT_EQ(loaded.warnings, std::vector<std::string>{c.warning});
        EXPECT_EQ(check_config(c.path), make_error(c.warning));
    }
    EXPECT_EQ(read_file(utf16), std::string("\xFF\xFE[\0v\0]\0", 8));
}

TEST(LoadConfig, FailedCreationOfTheDefaultFileIsAWarning) {
    TempDir dir;
    write_file(dir.file("file"), "x");
    const std::string path = dir.file("file/sub/config.toml");  // a folder cannot be made here
    const LoadedConfig loaded = load_config(path);
    EXPECT_EQ(loaded.config, Config::defaults());
    ASSERT_EQ(loaded.warnings.size(), 1u);
    EXPECT_EQ(loaded.warnings[0], path + ": Not a directory (os error 20)");
}

}  // namespace
}  // namespace brenvik
