/*
 * Pins that ff_check passes zero and positive codes through as values and turns a negative one
 * into a single error without causes: call name, FFmpeg's text, then the number.
 */
#include "ff/check.hpp"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/error.h>
}

namespace brenvik::ff {
namespace {

TEST(FfCheck, PassesCodesAndNamesFailures) {
    EXPECT_EQ(ff_check(0, "x").value(), 0);
    EXPECT_EQ(ff_check(5, "x").value(), 5);
    const auto r = ff_check(AVERROR(EAGAIN), "avcodec_receive_packet");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().chain(), "avcodec_receive_packet: Resource temporarily unavailable (-11)");
    EXPECT_TRUE(r.error().causes().empty());
    EXPECT_EQ(ff_check(AVERROR_EOF, "avio_open").error().chain(),
              "avio_open: End of file (-541478725)");
}

}  // namespace
}  // namespace brenvik::ff
