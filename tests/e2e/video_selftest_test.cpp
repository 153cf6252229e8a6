// --selftest under the test display: its lines and the 240 frames of its file.

#include <gtest/gtest.h>

#include <regex>

#include "e2e/video_media.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace brenvik {
namespace {

using namespace testing_support;

TEST(VideoSelftest, EncodesTheFadeIntoAFile) {
    TempDir dir;
    const std::string out = dir.file("out.mp4");
    // The temporary directory serves as configuration home and is removed with the test, so the
    // user's own configuration plays no part.
    auto r = run_process({program_path(), "--selftest", "libx264", out},
                         {{"XDG_CONFIG_HOME", dir.str()}}, dir.str());
    ASSERT_EQ(r.exit_status, 0) << r.err;
    // The pattern has to match the whole output, so an extra line fails the test. Group 2 is the
    // keyframe count and group 4 the path.
    const std::regex lines(
        "monitor 0: (\\S+) 1920x1080 on CPU \\(software\\)\n"
        "libx264: 240 packets, ([0-9]+) keyframes, ([0-9]+) bytes -> (.*)\n");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(r.out, m, lines)) << r.out;
    EXPECT_GE(std::stoi(m[2]), 2) << "a keyframe every two seconds at least";
    EXPECT_EQ(m[4], out);
    // At least four digits means a file of 1,000 bytes or more.
    EXPECT_EQ(std::to_string(std::filesystem::file_size(out)).size() >= 4, true);

    const Point centre{960, 540}, corner{8, 8};
    const DecodedVideo v = decode_video(out, {centre, corner});
    EXPECT_EQ(v.streams, 1);
    EXPECT_EQ(v.width, 1920);
    EXPECT_EQ(v.height, 1080);
    // This has to stop the test on a mismatch, because the loop below indexes frames up to 239.
    ASSERT_EQ(v.pts.size(), 240u);
    for (int i : {0, 60, 120, 239}) {
        const double t = i / 240.0;
        // Red rises while green falls and blue stays put. Frame 60 has t = 0.25, so the colour is
        // (0.25, 0.75, 0.25) and the expected luma about 16 + 219 * 0.608 = 149.
        const Yuv want = bt709(t, 1 - t, 0.25);
        // Centre and corner are held to the same colour, which shows that the fade fills the
        // picture.
        for (const Yuv& got : v.samples[static_cast<size_t>(i)]) {
            EXPECT_NEAR(got.y, want.y, 4) << "frame " << i;
            EXPECT_NEAR(got.u, want.u, 4) << "frame " << i;
            EXPECT_NEAR(got.v, want.v, 4) << "frame " << i;
        }
    }
}

TEST(VideoSelftest, UnknownEncoderFails) {
    TempDir dir;
    auto r = run_process({program_path(), "--selftest", "no_such_encoder", dir.file("x.mp4")},
                         {{"XDG_CONFIG_HOME", dir.str()}}, dir.str());
    EXPECT_EQ(r.exit_status, 1);
    // Status 1 alone could come from another failure, so the message must name the encoder asked
    // for.
    EXPECT_NE(r.err.find("encoder no_such_encoder is not in this FFmpeg build"), std::string::npos)
        << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir.file("x.mp4")));
}

TEST(VideoSelftest, NoDisplayIsAnError) {
    TempDir dir;
    // The DISPLAY entry points this one run at a display number where no X server is expected.
    auto r = run_process({program_path(), "--selftest", "libx264", dir.file("x.mp4")},
                         {{"XDG_CONFIG_HOME", dir.str()}, {"DISPLAY", ":9999"}}, dir.str());
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_NE(r.err.find("cannot connect to the X display :9999"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace brenvik
