// The clip folder's fallbacks through the XDG user folders.

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "config/load.hpp"
#include "support/environment.hpp"
#include "support/file_text.hpp"
#include "support/temp_dir.hpp"

namespace brenvik {
namespace {

using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::write_file;

// The answers are tried in falling order: the configured folder as it stands, then XDG_VIDEOS_DIR
// from the environment, then its entry in user-dirs.dirs, then Videos under HOME. All but the
// configured folder get "brenvik" appended.
TEST(OutputDir, FallsBackFromTheConfiguredFolderToVideos) {
    TempDir dir;
    const std::string config_home = dir.file("config");
    std::filesystem::create_directories(config_home);
    // An empty configuration folder keeps the user's own user-dirs.dirs out of the results.
    ScopedEnv xdg_config("XDG_CONFIG_HOME", config_home.c_str());
    ScopedEnv home("HOME", "/home/u");
    Config c;
    c.output.dir = "relative/clips";
    EXPECT_EQ(output_dir(c), "relative/clips");
    c.output.dir.clear();
    {
        ScopedEnv videos("XDG_VIDEOS_DIR", "/media/films");
        EXPECT_EQ(output_dir(c), "/media/films/brenvik");
    }
    ScopedEnv no_videos("XDG_VIDEOS_DIR", nullptr);
    EXPECT_EQ(output_dir(c), "/home/u/Videos/brenvik");  // no user-dirs.dirs

    struct Case {
        std::string dirs_file, expected;
    };
    // With HOME at /home/u, "$HOME/Filme" becomes /home/u/Filme. An entry that is the bare home
    // folder or a relative path counts as no entry, and a last line without a newline still
    // counts.
    const Case cases[] = {
        {"# comment\nXDG_VIDEOS_DIR=\"$HOME/Filme\"\n", "/home/u/Filme/brenvik"},
        {"XDG_VIDEOS_DIR=\"/srv/v\"\nXDG_MUSIC_DIR=\"$HOME/M\"\n", "/srv/v/brenvik"},
        {"XDG_VIDEOS_DIR=\"$HOME/\"\n", "/home/u/Videos/brenvik"},  // switched off
        {"XDG_VIDEOS_DIR=\"relative\"\n", "/home/u/Videos/brenvik"},
        {"XDG_VIDEOS_DIR=\"/last/line/without/end\"", "/last/line/without/end/brenvik"},
    };
    const std::string dirs_file = config_home + "/user-dirs.dirs";
    for (const auto& k : cases) {
        write_file(dirs_file, k.dirs_file);
        EXPECT_EQ(output_dir(c), k.expected) << k.dirs_file;
    }
    // A file that never ends its open or its read holds no entry; it was read until the program
    // hung or ran out of memory.
    std::filesystem::remove(dirs_file);
    // Opening a FIFO for reading blocks while it has no writer, and nothing here writes to it. The
    // link to /dev/zero below opens at once, but its read never reaches an end.
    ASSERT_EQ(::mkfifo(dirs_file.c_str(), 0600), 0);
    EXPECT_EQ(output_dir(c), "/home/u/Videos/brenvik");
    std::filesystem::remove(dirs_file);
    std::filesystem::create_symlink("/dev/zero", dirs_file);
    EXPECT_EQ(output_dir(c), "/home/u/Videos/brenvik");
    std::filesystem::remove(dirs_file);
    // With no home folder to build on, the last fallback is a relative path.
    ScopedEnv no_home("HOME", nullptr);
    EXPECT_EQ(output_dir(c), "Videos/brenvik");
}

}  // namespace
}  // namespace brenvik
