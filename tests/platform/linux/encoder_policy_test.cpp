/*
 * Runs the shared candidate logic with the encoder families of this platform, so it covers the
 * table rather than the algorithm. Adapters are described by vendor number and a software flag,
 * and no device is opened.
 */
#include "platform/encoder_policy.hpp"

#include "pipeline/encoder_choice.hpp"

#include <gtest/gtest.h>

namespace brenvik::platform {
namespace {

using Words = std::vector<std::string>;

std::vector<std::string> candidates(const AdapterKind& adapter, Encoder encoder, Codec codec,
                                    std::span<const std::string> codecs) {
    return encoder_candidates_for(encoder_families(), adapter, encoder, codec, codecs);
}

TEST(LinuxEncoderPolicy, CandidatesPerAdapter) {
    const Words all = {"av1", "h264", "hevc"};
    const AdapterKind nvidia{0x10DE, false}, intel{0x8086, false}, software{0, true};
    EXPECT_EQ(
        candidates(nvidia, Encoder::Auto, Codec::Auto, all),
        (Words{"av1_nvenc", "h264_nvenc", "hevc_nvenc", "av1_vaapi", "h264_vaapi", "hevc_vaapi"}));
    // Qsv has no names of its own here and gets the automatic order for the adapter, VAAPI first.
    EXPECT_EQ(candidates(intel, Encoder::Qsv, Codec::Auto, Words{"av1", "hevc"}),
              (Words{"av1_vaapi", "hevc_vaapi", "av1_nvenc", "hevc_nvenc"}));
    // Amf is absent from the automatic lists but is still honoured when asked for by name.
    EXPECT_EQ(candidates(intel, Encoder::Amf, Codec::Auto, all),
              (Words{"av1_amf", "h264_amf", "hevc_amf"}));
    EXPECT_EQ(candidates(software, Encoder::Auto, Codec::Auto, all), Words{"libx264"});
    EXPECT_EQ(candidates(software, Encoder::Auto, Codec::Hevc, Words{"hevc"}), Words{"libx265"});
    EXPECT_EQ(candidates(software, Encoder::Auto, Codec::Av1, Words{"av1"}), Words{"libsvtav1"});
    // An explicit hardware encoder wins even on a software adapter.
    EXPECT_EQ(candidates(software, Encoder::Nvenc, Codec::H264, Words{"h264"}),
              Words{"h264_nvenc"});
}

}  // namespace
}  // namespace brenvik::platform
