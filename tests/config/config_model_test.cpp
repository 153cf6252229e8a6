/*
 * Pins the default settings and the mapping between enum values and their words, so a changed
 * default or reordered enum fails here.
 */
#include "config/config.hpp"

#include <gtest/gtest.h>

namespace brenvik {
namespace {

TEST(ConfigModel, DefaultsAreTheDocumentedValues) {
    const Config c = Config::defaults();
    EXPECT_FALSE(c.general.start_with_windows);
    EXPECT_EQ(c.hotkeys, (Hotkeys{"Alt+F10", "Alt+F9"}));
    EXPECT_EQ(c.output, (Output{"", "brenvik_%Y-%m-%d_%H-%M-%S"}));
    // Eight characters for the prefix, eight for the date, one underscore and eight for the time;
    // a terminating null is not counted.
    EXPECT_EQ(DEFAULT_FILENAME_PATTERN.size(), 25u);
    EXPECT_EQ(c.backlog, (Backlog{120, 30}));
    EXPECT_EQ(c.video, (Video{0, 0, 0, 60, Codec::Auto, Encoder::Auto, 20, true}));
    EXPECT_EQ(c.audio, (Audio{true, true, "", Tracks::Mixed, 0.0f, NoiseReduction::Low, 192}));
    EXPECT_EQ(c.notify, (Notify{true, true, 15}));
    EXPECT_EQ(Hotkeys::defaults(), c.hotkeys);
    EXPECT_EQ(Output::defaults(), c.output);
}

TEST(ConfigModel, WordsAndNumbersRoundTrip) {
    static_assert(sizeof(Codec) == 1 && sizeof(Encoder) == 1 && sizeof(Tracks) == 1 &&
                  sizeof(NoiseReduction) == 1);
    const std::string_view codecs[] = {"auto", "h264", "hevc", "av1"};
    const std::string_view encoders[] = {"auto", "amf", "nvenc", "qsv"};
    const std::string_view tracks[] = {"mixed", "separate"};
    const std::string_view levels[] = {"off", "low", "medium", "high", "max"};
    // Builds each value from its number, so the arrays fix the numeric order too: Codec{2} must be
    // "hevc".
    for (uint8_t i = 0; i < 4; ++i) {
        EXPECT_EQ(to_word(Codec{i}), codecs[i]);
        EXPECT_EQ(codec_from_word(codecs[i]), Codec{i});
        EXPECT_EQ(to_word(Encoder{i}), encoders[i]);
        EXPECT_EQ(encoder_from_word(encoders[i]), Encoder{i});
    }
    // Tracks is checked in one direction, from word to value.
    for (uint8_t i = 0; i < 2; ++i) EXPECT_EQ(tracks_from_word(tracks[i]), Tracks{i});
    for (uint8_t i = 0; i < 5; ++i) {
        EXPECT_EQ(to_word(NoiseReduction{i}), levels[i]);
        EXPECT_EQ(noise_reduction_from_word(levels[i]), NoiseReduction{i});
    }
    // Words must match exactly: capitals, an empty text and a trailing space are refused, not
    // corrected.
    for (std::string_view bad : {"Low", "H264", "", "auto "}) {
        EXPECT_FALSE(codec_from_word(bad));
        EXPECT_FALSE(noise_reduction_from_word(bad));
    }
}

}  // namespace
}  // namespace brenvik
