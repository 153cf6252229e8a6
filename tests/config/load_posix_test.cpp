// Configuration files the system cannot read or create, with the error numbers and texts of a
// POSIX system, which also reports a file standing in a folder's place as such (Windows reports
// the path as not found).

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "config/load.hpp"
#include "config/text_file.hpp"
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
    // Files whose open or read never ends: the program read them until it hung or ran out of
    // memory. A link leads to what it names.
    const std::string fifo = dir.file("fifo.toml");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string endless = dir.file("endless.toml");
    std::filesystem::create_symlink("/dev/urandom", endless);

    struct Case {
        std::string path, warning;
    };
    const Case cases[] = {
        {utf16, utf16 + ": stream did not contain valid UTF-8"},
        {folder, folder + ": Is a directory (os error 21)"},
        {blocked, blocked + ": Not a directory (os error 20)"},
        {fifo, fifo + ": not a regular file (a named pipe)"},
        {"/dev/zero", "/dev/zero: not a regular file (a character device)"},
        {"/dev/null", "/dev/null: not a regular file (a character device)"},
        {endless, endless + ": not a regular file (a character device)"},
    };
    for (const auto& c : cases) {
        const LoadedConfig loaded = load_config(c.path);
        EXPECT_EQ(loaded.config, Config::defaults());
        EXPECT_EQ(loaded.warnings, std::vector<std::string>{c.warning});
        EXPECT_EQ(check_config(c.path), make_error(c.warning));
    }
    EXPECT_EQ(read_file(utf16), std::string("\xFF\xFE[\0v\0]\0", 8));
}

TEST(WriteTextFile, APipeInTheFilesPlaceIsAnErrorInsteadOfAWait) {
    // "Restore default configuration" writes the file without reading it first.
    TempDir dir;
    const std::string fifo = dir.file("config.toml");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto written = write_text_file(fifo, "x");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message, "No such device or address (os error 6)");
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
