/*
 * Checks that text logged through FFmpeg's av_log arrives in this program's log at Info, stripped
 * of trailing whitespace, made valid UTF-8 and filtered by FFmpeg's own level. The fixture
 * installs a memory sink and then the bridge before each test.
 */
#include "ff/log.hpp"

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

#include "support/memory_sink.hpp"

namespace brenvik::ff {
namespace {

class FfLogBridge : public testing::Test {
  protected:
    void SetUp() override {
        sink = testing_support::install_memory_sink();
        install_ffmpeg_logging();
    }
    // FFmpeg's level is global to the process, so a test that raises it would change what later
    // tests see.
    void TearDown() override { av_log_set_level(AV_LOG_WARNING); }
    std::vector<std::string> messages() const { return sink->messages(); }
    testing_support::MemorySink* sink = nullptr;
};

TEST_F(FfLogBridge, ForwardsTrimmedTextAtInfo) {
    av_log(nullptr, AV_LOG_WARNING, "  indented warning \t\n");
    // Nothing is left of this message after trimming, so it must add no line.
    av_log(nullptr, AV_LOG_ERROR, "\n");
    ASSERT_EQ(sink->lines().size(), 1u);
    EXPECT_NE(sink->lines()[0].find(" [INFO] ffmpeg:   indented warning\n"), std::string::npos);
}

TEST_F(FfLogBridge, ContextPrefixRemainsForEmptyMessage) {
    AVCodecContext* ctx = avcodec_alloc_context3(nullptr);
    av_log(ctx, AV_LOG_ERROR, "\n");
    avcodec_free_context(&ctx);
    const auto m = messages();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].rfind("ffmpeg: [", 0), 0u) << m[0];
    // The pointer's digits are the C library's %p: 0x... with glibc, bare with Windows'.
    EXPECT_NE(m[0].find(" @ "), std::string::npos) << m[0];
    EXPECT_EQ(m[0].back(), ']');
}

TEST_F(FfLogBridge, GatesByFfmpegLevel) {
    av_log(nullptr, AV_LOG_INFO, "dropped\n");
    EXPECT_TRUE(messages().empty());
    av_log_set_level(AV_LOG_INFO);
    av_log(nullptr, AV_LOG_INFO, "passes\n");
    EXPECT_EQ(messages(), std::vector<std::string>{"ffmpeg: passes"});
}

TEST_F(FfLogBridge, InvalidUtf8IsReplaced) {
    // The byte FF never occurs in UTF-8; U+FFFD, encoded as EF BF BD, takes its place.
    av_log(nullptr, AV_LOG_WARNING, "bad \xFF byte\n");
    EXPECT_EQ(messages(), std::vector<std::string>{"ffmpeg: bad \xEF\xBF\xBD byte"});
}

}  // namespace
}  // namespace brenvik::ff
