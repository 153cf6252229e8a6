/*
 * Checks the functions that edit the configuration as text: changing one entry, quoting a string,
 * reading the file and adding entries it lacks. Many expected results are cut out of
 * DEFAULT_CONFIG_TEXT by line number, through default_lines and default_without, so one line added
 * to that text can shift the ranges in several tests. The first test pins the size and line count,
 * which makes such a shift show up there as well. Tests that touch files work in a TempDir, and
 * the AddNewConfigEntries fixture also collects log messages in memory.
 */
#include "config/text.hpp"

#include <algorithm>
#include <fstream>

#include <gtest/gtest.h>

#include "config/read.hpp"
#include "platform/files.hpp"
#include "support/file_size_limit.hpp"
#include "support/file_text.hpp"
#include "support/memory_sink.hpp"
#include "support/temp_dir.hpp"

namespace brenvik {
namespace {

using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// Lines first to last of the default text, 1-based, each with its line feed.
std::string default_lines(int first, int last) {
    std::string out;
    int line = 1;
    for (char c : DEFAULT_CONFIG_TEXT) {
        if (line >= first && line <= last) out += c;
        if (c == '\n') ++line;
    }
    return out;
}

TEST(DefaultConfigText, IsTheDocumentedTextOfTheDefaults) {
    EXPECT_EQ(DEFAULT_CONFIG_TEXT.size(), 2093u);
    // Ranges that end in 65 further down rely on this count; a line added to the default text
    // means they have to move with it.
    EXPECT_EQ(std::count(DEFAULT_CONFIG_TEXT.begin(), DEFAULT_CONFIG_TEXT.end(), '\n'), 65);
    EXPECT_TRUE(DEFAULT_CONFIG_TEXT.ends_with("volume = 15\n"));
    // Tabs and carriage returns fall below 0x20 and fail. Bytes above 0x7F fail too, whether char
    // is signed (negative, so below 0x20) or unsigned.
    EXPECT_TRUE(std::all_of(DEFAULT_CONFIG_TEXT.begin(), DEFAULT_CONFIG_TEXT.end(),
                            [](char c) { return c == '\n' || (c >= 0x20 && c < 0x7F); }));
    const auto config = parse_config(DEFAULT_CONFIG_TEXT);
    ASSERT_TRUE(config) << config.error().message;
    EXPECT_EQ(*config, Config::defaults());
    EXPECT_EQ(default_lines(34, 36),
              "# auto, h264, hevc or av1. auto: av1 where the GPU encodes it, otherwise h264, or "
              "hevc\n# where size and frame rate exceed h264.\ncodec = \"auto\"\n");
}

TEST(SetConfigEntry, ReplacesOrInsertsOneLine) {
    struct Case {
        std::string text, section, key, value, expected;
    };
    // A replaced line is written afresh as "key = value", so its indentation and trailing comment
    // go. A missing key lands directly below its section header, and a missing section is appended
    // after a blank line, which is why the empty text gains a leading line feed. The output ends
    // in a line feed even where the input did not.
    const Case cases[] = {
        {"[video]\nfps = 30", "video", "fps", "60", "[video]\nfps = 60\n"},
        {"[video]\n  fps = 30 # mine\n", "video", "fps", "60", "[video]\nfps = 60\n"},
        {"[video]\nwidth = 0\n", "video", "fps", "60", "[video]\nfps = 60\nwidth = 0\n"},
        {"[audio]\nmic = true\n", "video", "fps", "60",
         "[audio]\nmic = true\n\n[video]\nfps = 60\n"},
        {"", "video", "fps", "60", "\n[video]\nfps = 60\n"},
        // Not matched: another section, a commented-out key, a longer key.
        {"[audio]\nfps = 1\n[hotkeys]\n# save = \"x\"\nsave_short = \"y\"\n", "hotkeys", "save",
         "\"z\"",
         "[audio]\nfps = 1\n[hotkeys]\nsave = \"z\"\n# save = \"x\"\nsave_short = \"y\"\n"},
        {"[audio]\nfps = 1\n", "video", "fps", "2", "[audio]\nfps = 1\n\n[video]\nfps = 2\n"},
        // Only the first match; the last header of the section takes new lines.
        {"[video]\nfps = 1\nfps = 2\n", "video", "fps", "3", "[video]\nfps = 3\nfps = 2\n"},
        {"[video]\n[audio]\n[video]\nx = 1\n", "video", "fps", "3",
         "[video]\n[audio]\n[video]\nfps = 3\nx = 1\n"},
        // Header forms: blanks inside, a comment after, doubled brackets, an open bracket.
        {"[ video ] # v\nfps = 1\n", "video", "fps", "2", "[ video ] # v\nfps = 2\n"},
        {"[[video]]\nfps = 1\n", "video", "fps", "2", "[[video]]\nfps = 1\n\n[video]\nfps = 2\n"},
        {"[video\nfps = 1\n", "video", "fps", "2", "[video\nfps = 1\n\n[video]\nfps = 2\n"},
        {"[Video]\nfps = 1\n", "video", "fps", "2", "[Video]\nfps = 1\n\n[video]\nfps = 2\n"},
        // Line ends.
        {"[video]\r\nfps = 1\r\nx = 2\r\n", "video", "fps", "2", "[video]\nfps = 2\nx = 2\n"},
        {"a\r\n\r\n[video]\nfps=1", "video", "fps", "2", "a\n\n[video]\nfps = 2\n"},
        {"\xE2\x80\x83[video]\xC2\xA0\n\tfps\xE3\x80\x80= 1\n", "video", "fps", "2",
         "\xE2\x80\x83[video]\xC2\xA0\nfps = 2\n"},  // Unicode white space trims
    };
    for (const auto& c : cases)
        EXPECT_EQ(set_config_entry(c.text, c.section, c.key, c.value), c.expected) << c.text;
}

TEST(SetConfigEntry, StartWithWindowsEditsTheGeneralSection) {
    EXPECT_EQ(set_start_with_windows_entry(DEFAULT_CONFIG_TEXT, true),
              default_lines(1, 5) + "start_with_windows = true\n" + default_lines(7, 65));
    // The default text already holds false, and the rewritten line must match the old one byte for
    // byte.
    EXPECT_EQ(set_start_with_windows_entry(DEFAULT_CONFIG_TEXT, false), DEFAULT_CONFIG_TEXT);
    EXPECT_EQ(set_start_with_windows_entry("", true), "\n[general]\nstart_with_windows = true\n");
}

TEST(TomlString, QuotesAndEscapes) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"", "\"\""},
        {"C:\\Clips", "\"C:\\\\Clips\""},
        {"Mic \"USB\"", "\"Mic \\\"USB\\\"\""},
        {"\xC3\xA9 %Y", "\"\xC3\xA9 %Y\""},
        {"a\nb\tc\x01", "\"a\\nb\\tc\\u0001\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(toml_string(c.in), c.out);
        // What it writes reads back as the same text.
        const auto read = parse_config("[audio]\nmic_device = " + toml_string(c.in) + "\n");
        ASSERT_TRUE(read) << c.in;
        EXPECT_EQ(read->audio.mic_device, c.in);
    }
}

TEST(ReadConfigText, GivesTheDefaultTextForAMissingFile) {
    TempDir dir;
    EXPECT_EQ(read_config_text(dir.file("none/config.toml")), std::string(DEFAULT_CONFIG_TEXT));
    // The text is not valid TOML and ends in CR LF, yet comes back untouched: reading neither
    // parses nor normalises line ends, unlike set_config_entry, which turns CR LF into a line
    // feed.
    write_file(dir.file("c.toml"), "x\r\n");
    EXPECT_EQ(read_config_text(dir.file("c.toml")), "x\r\n");
    // 0xC3 opens a two-byte UTF-8 sequence that the file ends without completing.
    write_file(dir.file("bad.toml"), "\xC3");
    EXPECT_EQ(read_config_text(dir.file("bad.toml")).error().message,
              "stream did not contain valid UTF-8");
    // A folder gives the system's own error for reading it.
    EXPECT_EQ(read_config_text(dir.str()).error().message,
              platform::read_file(dir.str()).error().message);
}

class AddNewConfigEntries : public ::testing::Test {
  protected:
    void SetUp() override { sink = testing_support::install_memory_sink(); }
    std::vector<std::string> messages() const { return sink->messages(); }
    TempDir dir;
    // Initialised from dir, so it has to stay declared after it.
    std::string path = dir.file("config.toml");
    testing_support::MemorySink* sink = nullptr;
};

// The default text without the given 1-based lines.
std::string default_without(std::initializer_list<std::pair<int, int>> ranges) {
    std::string out;
    int line = 1;
    std::string current;
    for (char c : DEFAULT_CONFIG_TEXT) {
        current += c;
        // A line is held in current until its line feed arrives and is then kept or dropped whole.
        // Text after the last line feed would be lost, but the default text ends with one.
        if (c != '\n') continue;
        const bool dropped = std::any_of(ranges.begin(), ranges.end(), [&](auto r) {
            return line >= r.first && line <= r.second;
        });
        if (!dropped) out += current;
        current.clear();
        ++line;
    }
    return out;
}

TEST_F(AddNewConfigEntries, InsertsMissingKeysWithTheirComments) {
    struct Case {
        std::string name, before, after;
    };
    const Case cases[] = {
        {"cursor", default_without({{41, 42}}), std::string(DEFAULT_CONFIG_TEXT)},
        {"codec", default_without({{34, 36}}), std::string(DEFAULT_CONFIG_TEXT)},
        {"save", default_without({{9, 12}}), std::string(DEFAULT_CONFIG_TEXT)},
        {"height and fps", default_without({{32, 33}}), std::string(DEFAULT_CONFIG_TEXT)},
        {"notify", default_without({{59, 65}}),
         default_without({{59, 65}}) + "\n" + default_lines(60, 65)},
        {"empty", "", default_lines(3, 65)},
        {"general only", "[general]\nstart_with_windows = true\n",
         "[general]\nstart_with_windows = true\n" + default_lines(7, 65)},
        {"user lines kept, CR LF gone",
         "# mine\r\n[video]\r\nfps = 30 # mine\r\n[notify]\nvolume = 50\n",
         "# mine\n[video]\n" + default_lines(28, 32) + "fps = 30 # mine\n" + default_lines(34, 42) +
             "[notify]\n" + default_lines(61, 63) + "volume = 50\n\n" + default_lines(4, 26) +
             default_lines(44, 58)},
    };
    for (const auto& c : cases) {
        write_file(path, c.before);
        add_new_config_entries(path);
        EXPECT_EQ(read_file(path), c.after) << c.name;
        EXPECT_TRUE(parse_config(read_file(path))) << c.name;
    }
    // One message for each changed file, counted over the whole loop because the sink is installed
    // once per test.
    EXPECT_EQ(messages().size(), std::size(cases));
    EXPECT_EQ(messages().back(), "configuration: new entries added to " + path);
}

TEST_F(AddNewConfigEntries, LeavesCompleteAndUnreadableFilesAlone) {
    // For each text the file must keep its exact bytes, and the check after the loop demands that
    // nothing was logged, even for the broken ones.
    const std::string texts[] = {
        std::string(DEFAULT_CONFIG_TEXT),
        "[video]\nbitrate = 1\n",  // unknown key
        "[video\n",                // syntax error
        "\xFF\xFE",                // not UTF-8
    };
    for (const auto& text : texts) {
        write_file(path, text);
        add_new_config_entries(path);
        EXPECT_EQ(read_file(path), text);
    }
    add_new_config_entries(dir.file("missing.toml"));
    EXPECT_FALSE(std::filesystem::exists(dir.file("missing.toml")));
    EXPECT_TRUE(messages().empty());
}

TEST_F(AddNewConfigEntries, LogsAFailedWrite) {
    write_file(path, "");
    // An empty file lacks every entry, so the text to be written is far longer than the one byte
    // allowed. The log goes to memory and is not affected by the limit.
    const auto limit = testing_support::limit_file_size(1);
    if (!limit) GTEST_SKIP() << "no file-size limit on this system to make the write fail";
    add_new_config_entries(path);
    // The whole list is compared, so a success message beside the failure would fail the test. 27
    // is EFBIG on Linux.
    EXPECT_EQ(messages(),
              std::vector<std::string>{
                  "configuration: new entries not added: File too large (os error 27)"});
}

}  // namespace
}  // namespace brenvik
