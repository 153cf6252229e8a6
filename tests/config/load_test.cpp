/*
 * Writes configuration texts into a temporary folder, loads them through load_config and compares
 * the warnings, the resulting Config and the file afterwards. Loading has two stages: a text that
 * cannot be read gives the defaults and one warning, while a text that reads has its values
 * checked, bad ones being replaced and reported. check_config runs the first stage alone and
 * returns its message as an error. The cases also cover an absent file, which load_config creates,
 * and one too large to be read.
 */
#include "config/load.hpp"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "config/text.hpp"
#include "support/file_text.hpp"
#include "support/temp_dir.hpp"

namespace brenvik {
namespace {

using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

TEST(LoadConfig, ChecksAndRepairsInTableOrder) {
    struct Case {
        std::string text;
        std::vector<std::string> warnings;
        // Null where comparing the warnings is enough. The lambdas below capture nothing, which
        // lets them convert to this plain function pointer.
        void (*check)(const Config&);
    };
    // The replacement depends on the kind of value. Whole numbers move to the nearer limit, so fps
    // = 0 becomes 1 and volume = 101 becomes 100. A gain outside -40 to 40 becomes 0, not the
    // limit, and NaN fails the check as well. One bad side discards the whole video size: 1920x0
    // ends as 0x0, which stands for the monitor size. The gain 1e300 is reported as inf because it
    // has already been narrowed to a 32-bit float.
    const Case cases[] = {
        {"", {}, [](const Config& c) { EXPECT_EQ(c, Config::defaults()); }},
        {"[backlog]\nseconds = 0\n",
         {"backlog.seconds = 0 is outside 10 to 600, 10 is used"},
         [](const Config& c) { EXPECT_EQ(c.backlog.seconds, 10u); }},
        {"[backlog]\nseconds = 601\nshort_clip_length = 4\n",
         {"backlog.seconds = 601 is outside 10 to 600, 600 is used",
          "backlog.short_clip_length = 4 is outside 5 to 600, 5 is used"},
         [](const Config& c) {
             EXPECT_EQ(c.backlog, (Backlog{600, 5}));
         }},
        {"[backlog]\nseconds = 10\nshort_clip_length = 600\n",
         {},
         [](const Config& c) {
             // Each value lies on a limit of its own range and both stay: the short length is not
             // held against seconds, even at 600 to 10.
             EXPECT_EQ(c.backlog, (Backlog{10, 600}));
         }},
        {"[video]\nfps = 0\nbitrate_mbit = 301\n",
         {"video.fps = 0 is outside 1 to 240, 1 is used",
          "video.bitrate_mbit = 301 is outside 1 to 300, 300 is used"},
         [](const Config& c) {
             EXPECT_EQ(c.video.fps, 1u);
             EXPECT_EQ(c.video.bitrate_mbit, 300u);
         }},
        {"[audio]\nbitrate_kbit = 4294967295\n[notify]\nvolume = 101\n",
         {"audio.bitrate_kbit = 4294967295 is outside 64 to 320, 320 is used",
          "notify.volume = 101 is outside 0 to 100, 100 is used"},
         [](const Config& c) {
             // 4294967295 is the largest value a u32 can hold, so it passes the reader and is only
             // then cut to 320.
             EXPECT_EQ(c.audio.bitrate_kbit, 320u);
             EXPECT_EQ(c.notify.volume, 100u);
         }},
        {"[video]\nwidth = 1920\nheight = 0\n",
         {"video size 1920x0 is not valid, the monitor size is used"},
         [](const Config& c) { EXPECT_EQ(c.video.width + c.video.height, 0u); }},
        {"[video]\nwidth = 8192\nheight = 8192\n",
         {},
         [](const Config& c) { EXPECT_EQ(c.video.width, 8192u); }},
        {"[video]\nwidth = 8193\nheight = 100\n",
         {"video size 8193x100 is not valid, the monitor size is used"},
         nullptr},
        {"[audio]\nmic_gain_db = 40.0\n",
         {},
         [](const Config& c) { EXPECT_EQ(c.audio.mic_gain_db, 40.0f); }},
        {"[audio]\nmic_gain_db = -40\n", {}, nullptr},
        {"[audio]\nmic_gain_db = 40.5\n",
         {"audio.mic_gain_db = 40.5 is outside -40 to 40, 0 is used"},
         [](const Config& c) { EXPECT_EQ(c.audio.mic_gain_db, 0.0f); }},
        {"[audio]\nmic_gain_db = 41.0\n",
         {"audio.mic_gain_db = 41 is outside -40 to 40, 0 is used"},
         nullptr},
        {"[audio]\nmic_gain_db = -40.1\n",
         {"audio.mic_gain_db = -40.1 is outside -40 to 40, 0 is used"},
         nullptr},
        {"[audio]\nmic_gain_db = nan\n",
         {"audio.mic_gain_db = NaN is outside -40 to 40, 0 is used"},
         nullptr},
        {"[audio]\nmic_gain_db = -inf\n",
         {"audio.mic_gain_db = -inf is outside -40 to 40, 0 is used"},
         nullptr},
        {"[audio]\nmic_gain_db = 1e300\n",
         {"audio.mic_gain_db = inf is outside -40 to 40, 0 is used"},
         nullptr},
        {"[video]\nencoder = \"qsv\"\n",
         {"video.encoder = \"qsv\" is not supported, auto is used"},
         [](const Config& c) { EXPECT_EQ(c.video.encoder, Encoder::Auto); }},
        {"[output]\nfilename = \"\"\n",
         {"output.filename = \"\" is not valid, the default is used"},
         [](const Config& c) { EXPECT_EQ(c.output.filename, DEFAULT_FILENAME_PATTERN); }},
        {"[output]\nfilename = 'clip \"%Q\"'\n",
         {"output.filename = \"clip \"%Q\"\" is not valid, the default is used"},
         nullptr},
        // A control character is shown, not written raw into the log.
        {"[output]\nfilename = \"clip\\u0000\\t%Q\"\n",
         {"output.filename = \"clip\\u{0}\\u{9}%Q\" is not valid, the default is used"},
         [](const Config& c) { EXPECT_EQ(c.output.filename, DEFAULT_FILENAME_PATTERN); }},
        {"[output]\nfilename = \"clip %\"\n",
         {"output.filename = \"clip %\" is not valid, the default is used"},
         nullptr},
        {"[output]\nfilename = \"%-d %B\"\n",
         {},
         [](const Config& c) { EXPECT_EQ(c.output.filename, "%-d %B"); }},
        // Several faults: table order, not file order.
        {"[output]\nfilename = \"\"\n[video]\nencoder = \"qsv\"\nfps = 0\n[backlog]\nseconds = 1\n",
         {"backlog.seconds = 1 is outside 10 to 600, 10 is used",
          "video.fps = 0 is outside 1 to 240, 1 is used",
          "video.encoder = \"qsv\" is not supported, auto is used",
          "output.filename = \"\" is not valid, the default is used"},
         nullptr},
        // Not checked: left as read.
        {"[backlog]\nseconds = 20\nshort_clip_length = 60\n[video]\nmonitor = 99\n",
         {},
         [](const Config& c) {
             EXPECT_EQ(c.backlog.short_clip_length, 60u);
             EXPECT_EQ(c.video.monitor, 99u);
         }},
        // A reading fault gives the defaults and the reader's message alone; no range checks.
        {"[backlog]\nseconds = 0\n[video]\nbitrate = 1\n",
         {"unknown field `bitrate`, expected one of `monitor`, `width`, `height`, `fps`, "
          "`codec`, `encoder`, `bitrate_mbit`, `cursor`"},
         [](const Config& c) { EXPECT_EQ(c, Config::defaults()); }},
    };
    TempDir dir;
    const std::string path = dir.file("config.toml");
    for (const auto& c : cases) {
        write_file(path, c.text);
        const LoadedConfig loaded = load_config(path);
        EXPECT_EQ(loaded.warnings, c.warnings) << c.text;
        if (c.check) c.check(loaded.config);
        // Repairs live in the returned Config alone; the text on disk, faults included, must
        // survive loading.
        EXPECT_EQ(read_file(path), c.text) << "the file is never rewritten";
    }
}

TEST(LoadConfig, MissingFileIsCreatedWithTheDefaultText) {
    TempDir dir;
    const std::string path = dir.file("a/b/config.toml");
    // This has to come before load_config, which creates the file. A missing file is no error
    // here.
    EXPECT_TRUE(check_config(path));
    // Looking for the topmost folder also catches a call that makes the folders but no file.
    EXPECT_FALSE(std::filesystem::exists(dir.file("a"))) << "check_config writes nothing";

    // Both missing folders, a and a/b, are made on the way to the file.
    const LoadedConfig loaded = load_config(path);
    EXPECT_EQ(loaded.config, Config::defaults());
    EXPECT_TRUE(loaded.warnings.empty());
    EXPECT_EQ(read_file(path), DEFAULT_CONFIG_TEXT);
}

// The limit is inclusive: 16 * 1'048'576 = 16'777'216 bytes still load, and one byte more is
// refused.
TEST(LoadConfig, FilesLargerThan16MiBAreRefusedUnread) {
    TempDir dir;
    const std::string path = dir.file("config.toml");
    constexpr uint64_t mib = 1 << 20;
    struct Case {
        uint64_t bytes;
        // Follows the path in the message; nullopt for a size that must load.
        std::optional<std::string> warning;
    };
    const Case cases[] = {
        {16 * mib, std::nullopt},
        {16 * mib + 1, ": the file is too large: 16777217 bytes, more than 16 MiB"},
        {17 * mib, ": the file is too large: 17825792 bytes, more than 16 MiB"},
    };
    for (const auto& c : cases) {
        // Blanks only: a file that reads is an empty configuration.
        write_file(path, std::string(c.bytes, ' '));
        const LoadedConfig loaded = load_config(path);
        // A refused file and a blank one both give the defaults, so only the warnings below tell
        // them apart.
        EXPECT_EQ(loaded.config, Config::defaults());
        const std::vector<std::string> expected =
            c.warning ? std::vector<std::string>{path + *c.warning} : std::vector<std::string>{};
        EXPECT_EQ(loaded.warnings, expected) << c.bytes;
        // check_config must agree with load_config, giving as an error the text that arrives there
        // as a warning. Both branches are spelled as Result<void> so that the conditional has one
        // type.
        EXPECT_EQ(check_config(path),
                  c.warning ? Result<void>(make_error(path + *c.warning)) : Result<void>());
    }
}

TEST(CheckConfig, GivesTheReadersMessage) {
    TempDir dir;
    const std::string path = dir.file("config.toml");
    write_file(path, "[video]\nfps = 0\n");
    // load_config would turn this 0 into 1 with a warning.
    EXPECT_TRUE(check_config(path));  // the value checks are not its business
    write_file(path, "[hotkeys]\nsave_long = 1\n");
    EXPECT_EQ(check_config(path),
              make_error("unknown field `save_long`, expected `save` or `save_short`"));
    write_file(path, "[video\n");
    EXPECT_FALSE(check_config(path));
}

}  // namespace
}  // namespace brenvik
