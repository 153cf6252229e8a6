/*
 * Checks how the argument list becomes one of the command structs, without running any mode. A
 * helper puts a program name in front of the words, parses them with a fixed default config path
 * and hands back the variant, from which each check takes the alternative it expects. The second
 * half tests the number reader directly, and then through the modes that take seconds, so that its
 * error text is seen to arrive unchanged.
 */
#include "entry/command_line.hpp"

#include <gtest/gtest.h>

namespace brenvik {
namespace {

const std::string DEF = "/cfg/brenvik/config.toml";

// A failed parse is reported without stopping the test. The default Command returned then may hold
// another alternative, in which case the caller's std::get throws.
Command parse(std::vector<std::string> args) {
    args.insert(args.begin(), "brenvik");
    auto r = parse_command_line(args, DEF);
    EXPECT_TRUE(r) << r.error().chain();
    return r ? *r : Command{};
}

TEST(CommandLine, ModesAndDefaults) {
    auto app = std::get<AppCommand>(parse({}));
    EXPECT_EQ(app.config_path, DEF);
    // Mode words match exactly, case and dashes included. Any of these words is taken as the
    // config path, and an empty one is kept rather than replaced by DEF.
    for (std::string word : {"--CLIP", "-clip", "", "my.toml"})
        EXPECT_EQ(std::get<AppCommand>(parse({word})).config_path, word);

    auto clip = std::get<ClipCommand>(parse({"--clip"}));
    EXPECT_EQ(clip.seconds, 15u);
    EXPECT_EQ(clip.config_path, DEF);
    EXPECT_FALSE(clip.sound);
    clip = std::get<ClipCommand>(parse({"--clip", "+20", "c.toml", "sound", "extra"}));
    EXPECT_EQ(clip.seconds, 20u);
    EXPECT_EQ(clip.config_path, "c.toml");
    EXPECT_TRUE(clip.sound);
    EXPECT_FALSE(std::get<ClipCommand>(parse({"--clip", "1", "c", "Sound"})).sound);

    EXPECT_FALSE(std::get<SoundCommand>(parse({"--sound"})).bonus);
    EXPECT_TRUE(std::get<SoundCommand>(parse({"--sound", "bonus"})).bonus);
    EXPECT_FALSE(std::get<SoundCommand>(parse({"--sound", "Bonus"})).bonus);

    auto rec = std::get<RecordCommand>(parse({"--record"}));
    EXPECT_EQ(rec.encoder, "h264_amf");
    EXPECT_EQ(rec.seconds, 10u);
    EXPECT_EQ(rec.output, "record.mp4");
    EXPECT_FALSE(rec.adapter);
    EXPECT_FALSE(rec.hdr);
    rec = std::get<RecordCommand>(parse({"--record-hdr", "libx264", "3", "o.mp4", "1"}));
    EXPECT_EQ(rec.encoder, "libx264");
    EXPECT_EQ(rec.seconds, 3u);
    EXPECT_EQ(rec.output, "o.mp4");
    EXPECT_EQ(rec.adapter, 1u);
    EXPECT_TRUE(rec.hdr);
    // An unreadable adapter index leaves the field empty and the command still parses, whereas
    // unreadable seconds fail the whole command line.
    EXPECT_FALSE(std::get<RecordCommand>(parse({"--record", "e", "1", "o", "x"})).adapter);

    auto st = std::get<SelftestCommand>(parse({"--selftest"}));
    EXPECT_EQ(st.encoder, "h264_amf");
    EXPECT_EQ(st.output, "selftest.mp4");

    auto au = std::get<AutostartCommand>(parse({"--autostart"}));
    EXPECT_TRUE(au.on);
    EXPECT_EQ(au.config_path, DEF);
    // A word after the mode switches autostart off even when it reads like a yes, as "ON" and "1"
    // do.
    for (std::string word : {"off", "ON", "1"})
        EXPECT_FALSE(std::get<AutostartCommand>(parse({"--autostart", word})).on);
}

TEST(CommandLine, SecondsReading) {
    struct Case {
        std::string text;
        std::optional<uint64_t> value;
        std::string error;
    };
    const Case cases[] = {
        {"15", 15, ""},
        {"+20", 20, ""},
        {"0", 0, ""},
        {"18446744073709551615", UINT64_MAX, ""},
        {"18446744073709551616", {}, "number too large to fit in target type"},
        {"123456789012345678901", {}, "number too large to fit in target type"},
        {"-5", {}, "invalid digit found in string"},
        {"1.5", {}, "invalid digit found in string"},
        {"+", {}, "invalid digit found in string"},
        {"-", {}, "invalid digit found in string"},
        {" 1", {}, "invalid digit found in string"},
        {"++1", {}, "invalid digit found in string"},
        {"", {}, "cannot parse integer from empty string"},
    };
    for (const auto& c : cases) {
        auto r = parse_seconds(c.text);
        if (c.value) {
            EXPECT_EQ(r.value(), *c.value) << c.text;
        } else {
            ASSERT_FALSE(r) << c.text;
            EXPECT_EQ(r.error().chain(), c.error) << c.text;
        }
        // The adapter index accepts the same texts but reports a failure as nullopt, without a
        // message.
        EXPECT_EQ(parse_adapter_index(c.text), c.value) << c.text;
    }
    for (std::string mode : {"--clip", "--record", "--record-hdr"}) {
        std::vector<std::string> args = {"brenvik", mode};
        // Seconds come first after --clip but second after the record modes, behind the encoder
        // name.
        if (mode == "--clip")
            args.push_back("1.5");
        else
            args.insert(args.end(), {"enc", "1.5"});
        EXPECT_EQ(parse_command_line(args, DEF).error().chain(), "invalid digit found in string");
    }
}

}  // namespace
}  // namespace brenvik
