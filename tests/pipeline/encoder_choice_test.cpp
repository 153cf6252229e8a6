/*
 * Pins the pure decisions made before an encoder is opened: the output size, the codec words to
 * offer, and the order in which encoder names are tried. The steps feed each other: backend words
 * and codec words are combined into names such as "h264_nvenc", and encoder_candidates_for does
 * the whole walk for one adapter from a table of encoder families. No GPU is needed, since
 * adapters are plain vendor numbers here.
 */
#include "pipeline/encoder_choice.hpp"

#include <gtest/gtest.h>

namespace brenvik {
namespace {

using Words = std::vector<std::string>;

TEST(OutputSize, ClampsAndEvens) {
    struct Case {
        uint32_t cw, ch, mw, mh;
        OutputSize out;
    };
    // A first width of 0 selects the second pair as the size. Each side is then rounded down to an
    // even number but never below 2, so 5x4 becomes 4x4, while 3x3 and even a 1x1 fallback become
    // 2x2.
    const Case cases[] = {
        {0, 0, 2560, 1440, {2560, 1440}},
        {0, 720, 2560, 1440, {2560, 1440}},  // height alone is not looked at
        {1921, 1081, 2560, 1440, {1920, 1080}},
        {0, 0, 1, 1, {2, 2}},
        {3, 3, 2560, 1440, {2, 2}},
        {1, 2, 2560, 1440, {2, 2}},
        {5, 4, 2560, 1440, {4, 4}},
    };
    for (const auto& c : cases) EXPECT_EQ(output_size(c.cw, c.ch, c.mw, c.mh), c.out) << c.cw;
}

TEST(CodecWords, LevelLimitOfAuto) {
    const Words with_h264 = {"av1", "h264", "hevc"};
    const Words without = {"av1", "hevc"};
    struct Case {
        uint32_t w, h, fps;
        bool h264;
    };
    // The rows sit on both sides of the limit, counted in 16x16 macroblocks. 3840x2160 has 240 x
    // 135 = 32400 of them, and 64 frames make 2,073,600 a second, the same as 2560x1440 at 144;
    // one more frame drops h264. 4096x2306 fails even at 1 fps because its height needs a 145th
    // row of blocks, so the frame itself is too large.
    const Case cases[] = {
        {3840, 2160, 60, true},  {3840, 2160, 64, true},   {3840, 2160, 65, false},
        {2560, 1440, 144, true}, {2560, 1440, 145, false}, {4096, 2304, 56, true},
        {4096, 2304, 57, false}, {4096, 2306, 1, false},   {3440, 1440, 120, false},
        {1920, 1080, 240, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(codec_words(Codec::Auto, {c.w, c.h}, c.fps), c.h264 ? with_h264 : without)
            << c.w << "x" << c.h << "@" << c.fps;
    // A codec named explicitly is passed on alone, with no level limit applied, even at a size and
    // rate where Auto would drop h264.
    EXPECT_EQ(codec_words(Codec::H264, {7680, 4320}, 240), Words{"h264"});
    EXPECT_EQ(codec_words(Codec::Hevc, {640, 480}, 30), Words{"hevc"});
    EXPECT_EQ(codec_words(Codec::Av1, {640, 480}, 30), Words{"av1"});
}

TEST(EncoderCandidates, TrialOrder) {
    const Words all = {"av1", "h264", "hevc"};
    EXPECT_EQ(encoder_candidates(backend_words(Encoder::Auto, 0x10DE), all),
              (Words{"av1_nvenc", "h264_nvenc", "hevc_nvenc", "av1_amf", "h264_amf", "hevc_amf"}));
    // Another vendor only swaps the backend groups; inside each group the codecs keep the order of
    // the list.
    EXPECT_EQ(encoder_candidates(backend_words(Encoder::Auto, 0x1002), all),
              (Words{"av1_amf", "h264_amf", "hevc_amf", "av1_nvenc", "h264_nvenc", "hevc_nvenc"}));
    // Qsv has no backend word in this list, so it falls back to the automatic order. Amf and Nvenc
    // are taken literally, even on the other vendor's adapter.
    EXPECT_EQ(backend_words(Encoder::Qsv, 0x10DE), (Words{"nvenc", "amf"}));
    EXPECT_EQ(backend_words(Encoder::Amf, 0x10DE), Words{"amf"});
    EXPECT_EQ(backend_words(Encoder::Nvenc, 0x1002), Words{"nvenc"});
    EXPECT_EQ(encoder_candidates(Words{"nvenc"}, Words{"h264"}), Words{"h264_nvenc"});
}

TEST(EncoderCandidates, BackendFamiliesAsData) {
    // A backend with two hardware families and no software encoders: a software adapter then
    // gets the hardware order too, and an automatic codec keeps every codec word.
    constexpr std::string_view nvidia_order[] = {"nvenc", "amf"};
    constexpr std::string_view other_order[] = {"amf", "nvenc"};
    const platform::EncoderFamilies hardware_only{nvidia_order, other_order, {}};
    const Words codecs = {"hevc", "h264"};
    struct Case {
        AdapterKind adapter;
        Encoder encoder;
        Codec codec;
        Words names;
    };
    // The last row shows that hardware names come from the codec list alone: Codec::Hevc does not
    // remove h264_amf, so a caller that wants one codec must pass a list of one.
    const Case cases[] = {
        {{NVIDIA_VENDOR_ID, false},
         Encoder::Auto,
         Codec::Auto,
         {"hevc_nvenc", "h264_nvenc", "hevc_amf", "h264_amf"}},
        {{0x1002, false},
         Encoder::Qsv,
         Codec::Auto,
         {"hevc_amf", "h264_amf", "hevc_nvenc", "h264_nvenc"}},
        {{0, true},
         Encoder::Auto,
         Codec::Auto,
         {"hevc_amf", "h264_amf", "hevc_nvenc", "h264_nvenc"}},
        {{NVIDIA_VENDOR_ID, false}, Encoder::Amf, Codec::Hevc, {"hevc_amf", "h264_amf"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(encoder_candidates_for(hardware_only, c.adapter, c.encoder, c.codec, codecs),
                  c.names)
            << c.adapter.vendor_id;
    // With software encoders, an unknown codec word falls back to the first of them.
    constexpr platform::SoftwareEncoder software[] = {{"h264", "soft264"}, {"hevc", "soft265"}};
    const platform::EncoderFamilies with_software{nvidia_order, other_order, software};
    // The table has no av1 entry, so "av1" becomes soft264, and "hevc" finds its own soft265.
    EXPECT_EQ(encoder_candidates_for(with_software, {0, true}, Encoder::Auto, Codec::Av1,
                                     Words{"av1", "hevc"}),
              (Words{"soft264", "soft265"}));
    // An automatic codec on a software adapter yields just the first table entry, although the
    // codec list begins with hevc.
    EXPECT_EQ(encoder_candidates_for(with_software, {0, true}, Encoder::Auto, Codec::Auto, codecs),
              Words{"soft264"});
}

}  // namespace
}  // namespace brenvik
