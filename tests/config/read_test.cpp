/*
 * Feeds TOML texts to parse_config and parse_config_table and compares the value or the error that
 * comes back. parse_config fills a Config, starting from the defaults, and stops at the first
 * fault in names, kinds or the range of the field's type. Limits such as 1 to 240 for fps are not
 * its concern, so fps = 500 reads. A text that is not valid TOML fails before any of this.
 * parse_config_table returns the bare tree of values and accepts whatever names it finds.
 */
#include "config/read.hpp"

#include <cmath>

#include <gtest/gtest.h>

namespace brenvik {
namespace {

// Reduces a result to one string for the table below. "(read)" matches no expected message, so a
// text that wrongly reads fails its case visibly.
std::string message_of(std::string_view text) {
    auto result = parse_config(text);
    return result ? std::string("(read)") : result.error().message;
}

// One fault is reported per text, and the order is fixed: sections and keys are visited in byte
// order. So [audio] mic is reported before [video] fps although it stands later, codec before
// width, and Zed before audio because upper-case letters sort below lower-case ones.
TEST(ParseConfig, ReportsTheFirstFaultWithItsMessage) {
    const std::string video_keys =
        "one of `monitor`, `width`, `height`, `fps`, `codec`, `encoder`, `bitrate_mbit`, `cursor`";
    struct Case {
        std::string text, message;
    };
    // The wording separates the failures. "invalid type" is a value of the wrong kind, such as
    // 30.0 for a u32, even though it is whole. "invalid value" is the right kind but does not fit,
    // such as -1 or 4294967296 = 2^32 for a u32. "unknown variant" is a word outside an
    // enumeration, and case counts: H264 is not h264. A wrong word for mic_noise_reduction is an
    // "invalid value" instead.
    const Case cases[] = {
        // Names.
        {"[Video]\n",
         "unknown field `Video`, expected one of `general`, `hotkeys`, `output`, `backlog`, "
         "`video`, `audio`, `notify`"},
        {"[video]\nbitrate = 1\n", "unknown field `bitrate`, expected " + video_keys},
        {"[hotkeys]\nsave_long = \"\"\n",
         "unknown field `save_long`, expected `save` or `save_short`"},
        {"[general]\nstart = true\n", "unknown field `start`, expected `start_with_windows`"},
        {"general = 1979-05-27\n", "unknown field `$datetime`, expected `start_with_windows`"},
        // Kinds.
        {"general = 1\n", "invalid type: integer `1`, expected struct General"},
        {"audio = \"x\"\n", "invalid type: string \"x\", expected struct Audio"},
        {"notify = true\n", "invalid type: boolean `true`, expected struct Notify"},
        {"backlog = 1.5\n", "invalid type: floating point `1.5`, expected struct Backlog"},
        {"[video]\nfps = 30.5\n", "invalid type: floating point `30.5`, expected u32"},
        {"[video]\nfps = 30.0\n", "invalid type: floating point `30.0`, expected u32"},
        {"[video]\nfps = 1e20\n",
         "invalid type: floating point `100000000000000000000.0`, expected u32"},
        {"[video]\nfps = -inf\n", "invalid type: floating point `-inf`, expected u32"},
        {"[video]\nfps = nan\n", "invalid type: floating point `NaN`, expected u32"},
        {"[video]\ncursor = 1\n", "invalid type: integer `1`, expected a boolean"},
        {"[video]\nmonitor = \"1\"\n", "invalid type: string \"1\", expected usize"},
        {"[hotkeys]\nsave = 1979-05-27T07:32:00Z\n", "invalid type: map, expected a string"},
        {"[hotkeys]\nsave = 07:32\n", "invalid type: map, expected a string"},
        {"[hotkeys]\nsave = []\n", "invalid type: sequence, expected a string"},
        {"[hotkeys]\nsave = {}\n", "invalid type: map, expected a string"},
        {"[audio]\nmic_gain_db = \"6\"\n", "invalid type: string \"6\", expected f32"},
        {"[audio]\nmic_noise_reduction = 1\n",
         "invalid type: integer `1`, expected off, low, medium, high or max"},
        {"[hotkeys]\nsave = false\n", "invalid type: boolean `false`, expected a string"},
        {"[video]\nwidth = \"a\\\"b\\\\c\\nd\\re\\tf\\u0000g\\u001bh\\u007f\\u0085i\\u00e9\"\n",
         "invalid type: string \"a\\\"b\\\\c\\nd\\re\\tf\\0g\\u{1b}h\\u{7f}\\u{85}i\xC3\xA9\", "
         "expected u32"},
        // Ranges and words.
        {"[video]\nmonitor = -1\n", "invalid value: integer `-1`, expected usize"},
        {"[notify]\nvolume = 4294967296\n", "invalid value: integer `4294967296`, expected u32"},
        {"[notify]\nvolume = -1\n", "invalid value: integer `-1`, expected u32"},
        {"[audio]\nmic_noise_reduction = \"Low\"\n",
         "invalid value: string \"Low\", expected off, low, medium, high or max"},
        // Enumerations.
        {"[video]\ncodec = \"H264\"\n",
         "unknown variant `H264`, expected one of `auto`, `h264`, `hevc`, `av1`"},
        {"[video]\nencoder = \"x\"\n",
         "unknown variant `x`, expected one of `auto`, `amf`, `nvenc`, `qsv`"},
        {"[audio]\ntracks = \"both\"\n", "unknown variant `both`, expected `mixed` or `separate`"},
        {"[audio]\ntracks = { both = {} }\n",
         "unknown variant `both`, expected `mixed` or `separate`"},
        {"[video]\ncodec = 1\n", "wanted string or table"},
        {"[video]\ncodec = 1.0\n", "wanted string or table"},
        {"[video]\ncodec = true\n", "wanted string or table"},
        {"[video]\ncodec = 1979-05-27\n", "wanted string or table"},
        {"[video]\ncodec = [\"hevc\"]\n", "wanted string or table"},
        {"[video]\ncodec = 1e400\n", "wanted string or table"},
        {"[video]\ncodec = {}\n", "wanted exactly 1 element, found 0 elements"},
        {"[video]\ncodec = { hevc = {}, av1 = {} }\n",
         "wanted exactly 1 element, more than 1 element"},
        {"[video]\ncodec = { hevc = [1] }\n", "expected empty array"},
        {"[video]\ncodec = { hevc = { a = 1 } }\n", "expected empty table"},
        {"[video]\ncodec = { hevc = \"\" }\n", "expected table, found string"},
        {"[video]\ncodec = { hevc = 1 }\n", "expected table, found integer"},
        {"[video]\ncodec = { hevc = 1.0 }\n", "expected table, found float"},
        {"[video]\ncodec = { hevc = true }\n", "expected table, found boolean"},
        {"[video]\ncodec = { hevc = 00:00:00 }\n", "expected table, found datetime"},
        // Floats beyond the double range fail where they are read.
        {"[video]\nfps = 1e400\n", "floating-point number overflowed"},
        {"[audio]\nmic_gain_db = -1_0e400\n", "floating-point number overflowed"},
        {"[video]\ncursor = 1.8e308\n", "floating-point number overflowed"},
        {"\xEF\xBB\xBF[video]\r\nfps = 1e400\r\n", "floating-point number overflowed"},
        {"\xEF\xBB\xBF"
         "backlog = 1e400\n",
         "invalid type: floating point `inf`, expected struct Backlog"},
        {"[notify]\nsound_file = [1, { a = 1e999 }]\n", "floating-point number overflowed"},
        {"backlog = -1e400\n", "invalid type: floating point `-inf`, expected struct Backlog"},
        // Arrays.
        {"backlog = [\"60\"]\n", "invalid type: string \"60\", expected u32"},
        {"video = [1, 2, 3, 4, \"x\"]\n",
         "unknown variant `x`, expected one of `auto`, `h264`, `hevc`, `av1`"},
        // Reading order: sections and keys in byte order, wherever they stand.
        {"[video]\nfps = \"x\"\n[audio]\nmic = 1\n",
         "invalid type: integer `1`, expected a boolean"},
        {"[video]\nwidth = \"w\"\ncodec = 5\n", "wanted string or table"},
        {"[video]\nzzz = 1\nfps = \"x\"\n", "invalid type: string \"x\", expected u32"},
        {"Zed = 1\n[audio]\nmic = 1\n",
         "unknown field `Zed`, expected one of `general`, `hotkeys`, `output`, `backlog`, "
         "`video`, `audio`, `notify`"},
    };
    // A float beyond the double range is an overflow even where its kind is wrong anyway, as in
    // cursor = 1.8e308. Two places differ: a section given as such a float is reported by kind, as
    // inf, and codec = 1e400 gets the message for enumerations.
    for (const auto& c : cases) EXPECT_EQ(message_of(c.text), c.message) << c.text;
}

// Expected values are whole Configs, so each case also proves that no other field moved from its
// default.
TEST(ParseConfig, ReadsValuesAndKeepsDefaultsForWhatIsMissing) {
    struct Case {
        std::string text;
        Config expected;
    };
    // Each call starts from fresh defaults, applies the change and returns the copy, so cases
    // cannot affect one another.
    const auto with = [](auto change) {
        Config c = Config::defaults();
        change(c);
        return c;
    };
    // The gain is narrowed to a 32-bit float: 1e300 fits a double but not a float and becomes
    // infinity, and 1e-400 sinks to 0, neither being an error. For noise reduction, true keeps the
    // default and false means Off. sound_file accepts a table or a number without complaint and
    // keeps its default.
    const Case cases[] = {
        {"", Config::defaults()},
        {"# only a comment\n\n   # another\n", Config::defaults()},
        {"[video]\nfps = 30\n", with([](Config& c) { c.video.fps = 30; })},
        {"[video]\nfps = 500\n", with([](Config& c) { c.video.fps = 500; })},
        {"video.fps = 30\n", with([](Config& c) { c.video.fps = 30; })},
        {"video = { fps = 30 }\n", with([](Config& c) { c.video.fps = 30; })},
        {"[audio]\nmic_gain_db = 6\n", with([](Config& c) { c.audio.mic_gain_db = 6.0f; })},
        {"[audio]\nmic_gain_db = 0.1\n", with([](Config& c) { c.audio.mic_gain_db = 0.1f; })},
        {"[audio]\nmic_gain_db = 1e300\n", with([](Config& c) { c.audio.mic_gain_db = INFINITY; })},
        {"[audio]\nmic_gain_db = -1e39\n",
         with([](Config& c) { c.audio.mic_gain_db = -INFINITY; })},
        {"[audio]\nmic_gain_db = 3.4028235e38\n",
         with([](Config& c) { c.audio.mic_gain_db = 3.4028235e38f; })},
        {"[audio]\nmic_gain_db = 1e-400\n", with([](Config& c) { c.audio.mic_gain_db = 0.0f; })},
        {"[audio]\nmic_noise_reduction = true\n", Config::defaults()},
        {"[audio]\nmic_noise_reduction = false\n",
         with([](Config& c) { c.audio.mic_noise_reduction = NoiseReduction::Off; })},
        {"[audio]\nmic_noise_reduction = \"max\"\ntracks = \"separate\"\n", with([](Config& c) {
             c.audio.mic_noise_reduction = NoiseReduction::Max;
             c.audio.tracks = Tracks::Separate;
         })},
        {"[video]\ncodec = { hevc = {} }\nencoder = { nvenc = [] }\n", with([](Config& c) {
             // An enumeration may also be written as a table with exactly one key, the variant's
             // name. The value of that key must be empty; {} and [] both count.
             c.video.codec = Codec::Hevc;
             c.video.encoder = Encoder::Nvenc;
         })},
        {"[video]\nencoder = \"qsv\"\n", with([](Config& c) { c.video.encoder = Encoder::Qsv; })},
        {"[video]\nmonitor = 9223372036854775807\n",
         with([](Config& c) { c.video.monitor = 9223372036854775807u; })},
        {"[notify]\nvolume = 4294967295\n", with([](Config& c) { c.notify.volume = 4294967295u; })},
        {"[notify]\nsound_file = { a = [1, 2.0, \"x\", 1979-05-27] }\n", Config::defaults()},
        {"[notify]\nsound_file = 1e300\n", Config::defaults()},
        {"backlog = [60, 10, \"x\"]\n", with([](Config& c) {
             // An array in a section's place fills the fields by position: 60 goes to seconds, 10
             // to short_clip_length, and the surplus "x" is ignored. Fields beyond the end of a
             // shorter array keep their defaults, as in video = [1].
             c.backlog.seconds = 60;
             c.backlog.short_clip_length = 10;
         })},
        {"backlog = []\n", Config::defaults()},
        {"video = [1]\n", with([](Config& c) { c.video.monitor = 1; })},
        {"[hotkeys]\nsave = 'C:\\x'\nsave_short = \"\"\"\nmulti\"\"\"\n", with([](Config& c) {
             // Single quotes make a literal TOML string, so the backslash stays and \x is no
             // escape.
             c.hotkeys.save = "C:\\x";
             // TOML drops a line break that directly follows the opening triple quotes.
             c.hotkeys.save_short = "multi";
         })},
        // TOML 1.1 forms.
        {"video = {\n  fps = 30,\n}\n", with([](Config& c) { c.video.fps = 30; })},
        {"[hotkeys]\nsave = \"\\e\\x41\"\n", with([](Config& c) {
             // Two literals, because in "\x1bA" C++ would take the A as a further hex digit of the
             // escape.
             c.hotkeys.save =
                 "\x1b"
                 "A";
         })},
    };
    for (const auto& c : cases) {
        const auto result = parse_config(c.text);
        ASSERT_TRUE(result) << c.text << ": " << result.error().message;
        EXPECT_EQ(*result, c.expected) << c.text;
    }
}

TEST(ParseConfig, SyntaxErrorsAreTheReadersOwn) {
    // Some texts hold an overflowing float as well as a syntax error, such as a = 1e400 x. The
    // syntax error must win, even when it stands on a later line than the float.
    const std::string_view texts[] = {
        "[video]\nfps = 1\nfps = 2\n",  // the same key twice
        "[video]\nfps = \n",
        "[video\n",
        "[video]\n[ = 30\n",  // no key in the header: toml++ 3.3 asserts on it when checks are on
        "[video]\nfps = 99999999999999999999\n",  // beyond 64 bits
        "a = 1e400 x\n",
        "\xFF = 1\n",
        // Non-ASCII letters where white space or a bare key may stand.
        "x = 1\xC3\xA9\n",
        "\xC3\xA9\n",
        "[a]\xE2\xB8\x80\n",
        "x = 1 \xEF\xB8\x80\n",
        "[video]\nfps = 1e400\ncodec = { hevc\t\xEF\xBB\xB8 }\n",
    };
    for (auto text : texts) {
        const auto result = parse_config(text);
        ASSERT_FALSE(result) << text;
        // The wording is left open here; the test asks only for some message and a line number
        // counted from 1.
        EXPECT_FALSE(result.error().message.empty());
        EXPECT_NE(result.error().message, "floating-point number overflowed") << text;
        EXPECT_GT(result.error().line, 0u);
    }
}

TEST(ParseConfig, ErrorCarriesPositionAndKeyPath) {
    const auto result = parse_config("[notify]\n\n  volume = -1\n");
    ASSERT_FALSE(result);
    // The position is that of the value, not of the key: two blanks, volume, a blank, = and
    // another blank fill columns 1 to 11, so -1 starts at 12. The empty line counts.
    EXPECT_EQ(result.error().line, 3u);
    EXPECT_EQ(result.error().column, 12u);
    EXPECT_EQ(result.error().key_path, (std::vector<std::string>{"notify", "volume"}));
    const auto overflow = parse_config("[video]\nwidth = 1\n  fps = -1e400 # x\n");
    ASSERT_FALSE(overflow);
    // An overflow carries a position too, that of the minus sign: 8 characters stand before it.
    EXPECT_EQ(overflow.error().line, 3u);
    EXPECT_EQ(overflow.error().column, 9u);
}

// Config has no field for new or extra, so parse_config would refuse them; here they must come
// back in the tree.
TEST(ParseConfigTable, KeepsEveryKindAndChecksNoNames) {
    const auto table = parse_config_table(
        "top = 1\n[video]\nfps = 30\nnew = 1.5\nflag = true\nwhen = 1979-05-27\n"
        "list = [1, \"a\"]\n[extra.sub]\nx = \"y\"\n");
    ASSERT_TRUE(table);
    // Integers and floats stay distinct kinds, and the date is kept as the text it was written in.
    const TomlTable video{{"fps", {int64_t{30}}},
                          {"new", {1.5}},
                          {"flag", {true}},
                          {"when", {TomlDateTime{"1979-05-27"}}},
                          {"list", {TomlArray{{int64_t{1}}, {std::string("a")}}}}};
    // The header [extra.sub] makes two levels: extra holds a table whose only entry is sub.
    const TomlTable sub{{"x", {std::string("y")}}};
    const TomlTable expected{
        {"top", {int64_t{1}}}, {"video", {video}}, {"extra", {TomlTable{{"sub", {sub}}}}}};
    EXPECT_EQ(*table, expected);

    // Skipping the name checks does not loosen the reading: a repeated key, a float beyond the
    // double range and 2^64 - 1, which is above the signed 64-bit maximum, still fail.
    for (std::string_view bad : {"a = 1\na = 2\n", "a = 1e400\n", "a = 18446744073709551615\n"})
        EXPECT_FALSE(parse_config_table(bad)) << bad;
    EXPECT_EQ(parse_config_table("a = [1e400]\n").error().message,
              "floating-point number overflowed");
}

}  // namespace
}  // namespace brenvik
