// The recording start on Wine's one adapter: every encoder candidate fails before it reaches the
// encoder, since FFmpeg makes no D3D11VA device context without a video device, and the start
// ends with the adapter's text. The order of the candidates follows the adapter's vendor; the
// AMD case runs in the probe of adapter_vendor_test.cpp.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "log/log.hpp"
#include "pipeline/pipeline.hpp"
#include "platform/windows/wine.hpp"
#include "support/memory_sink.hpp"

namespace brenvik {
namespace {

using testing_support::running_under_wine;

TEST(WindowsRecordingStart, EveryCandidateFailsWithTheAdaptersText) {
    if (!running_under_wine()) GTEST_SKIP() << "a Windows machine may have a working encoder";
    auto* sink = testing_support::install_memory_sink();
    log::set_max_level(log::Level::Info);
    struct Case {
        Encoder encoder;
        Codec codec;
        const char* tried;
    };
    const Case cases[] = {
        {Encoder::Auto, Codec::Auto,
         "av1_nvenc, h264_nvenc, hevc_nvenc, av1_amf, h264_amf, hevc_amf"},
        {Encoder::Amf, Codec::Hevc, "hevc_amf"},
        {Encoder::Nvenc, Codec::Av1, "av1_nvenc"},
    };
    for (const auto& c : cases) {
        Config config;
        config.video.encoder = c.encoder;
        config.video.codec = c.codec;
        auto pipeline = Pipeline::start(config);
        ASSERT_FALSE(pipeline);
        EXPECT_EQ(
            pipeline.error().chain(),
            fmt::format("NVIDIA GeForce GTX 470: no usable hardware encoder, tried {}", c.tried));
    }
    // One info line per failed trial, with the device context's error.
    size_t trials = 0;
    for (const auto& line : sink->lines())
        trials += testing_support::message_of(line).starts_with("av_hwdevice_ctx_init: ");
    EXPECT_EQ(trials, 8u);
}

}  // namespace
}  // namespace brenvik
