// --record and --record-hdr under the test display while the test client paints and animates.

#include <gtest/gtest.h>

#include <regex>

#include "e2e/video_media.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "support/x_painter.hpp"

namespace brenvik {
namespace {

using namespace testing_support;

struct Recorded {
    ProcessResult process;
    int frames = 0, skipped = 0;
    DecodedVideo video;
};

// The quadrants' centres and the white square at the screen's centre.
const std::vector<Point> POINTS = {{480, 270}, {1440, 270}, {480, 810}, {1440, 810}, {960, 540}};

Recorded record(const char* mode, int seconds, const TempDir& dir) {
    XPainter painter;
    painter.park_pointer(4, 4);
    painter.paint_quadrants();
    painter.start_bars(16);
    Recorded out;
    const std::string file = dir.file("rec.mp4");
    out.process = run_process({program_path(), mode, "libx264", std::to_string(seconds), file},
                              {{"XDG_CONFIG_HOME", dir.str()}}, dir.str());
    painter.stop_bars();
    const std::regex lines(
        "monitor (\\S+) 1920x1080 on CPU \\(software\\)\n"
        "libx264: 1920x1080, ([0-9]+) frames, ([0-9]+) skipped, ([0-9]+) bytes -> (.*)\n");
    std::smatch m;
    if (!std::regex_match(out.process.out, m, lines)) {
        ADD_FAILURE() << "output: " << out.process.out << "\nerrors: " << out.process.err;
        return out;
    }
    EXPECT_EQ(m[5], file);
    out.frames = std::stoi(m[2]);
    out.skipped = std::stoi(m[3]);
    out.video = decode_video(file, POINTS);
    return out;
}

void expect_quadrants(const Recorded& r, double tolerance) {
    ASSERT_FALSE(r.video.samples.empty());
    // The last frame: the painter's colours were up long before.
    const auto& s = r.video.samples.back();
    for (size_t q = 0; q < 4; ++q) {
        const Yuv want = bt709_rgb(XPainter::QUADRANTS[q]);
        EXPECT_NEAR(s[q].y, want.y, tolerance) << "quadrant " << q;
        EXPECT_NEAR(s[q].u, want.u, tolerance) << "quadrant " << q;
        EXPECT_NEAR(s[q].v, want.v, tolerance) << "quadrant " << q;
    }
}

TEST(VideoRecord, RecordsTheScreenAtSixtyFramesASecond) {
    TempDir dir;
    const Recorded r = record("--record", 3, dir);
    ASSERT_EQ(r.process.exit_status, 0) << r.process.err;
    // Three seconds of ticks, whatever the machine's load made the loop skip.
    EXPECT_GT(r.frames, 0);
    EXPECT_LE(r.frames + r.skipped, 3 * 60 + 2);
    EXPECT_EQ(static_cast<int>(r.video.pts.size()), r.frames);
    EXPECT_EQ(r.video.width, 1920);
    EXPECT_EQ(r.video.height, 1080);
    ASSERT_FALSE(r.video.pts.empty());
    EXPECT_EQ(r.video.pts.front(), 0) << "the file starts at time 0";
    expect_quadrants(r, 4);
    EXPECT_GE(r.video.samples.back()[4].y, 233) << "SDR white stays white";
}

TEST(VideoRecord, HdrTreatmentToneMapsWithScaleOne) {
    TempDir dir;
    const Recorded r = record("--record-hdr", 2, dir);
    ASSERT_EQ(r.process.exit_status, 0) << r.process.err;
    EXPECT_GT(r.frames, 0);
    // Every quadrant colour is below the knee and comes back as it was painted.
    expect_quadrants(r, 5);
    // White is linear 1.0, compressed by the shoulder to 0.926: sRGB 0.966.
    EXPECT_NEAR(r.video.samples.back()[4].y, 16 + 219 * 0.966, 3);
}

}  // namespace
}  // namespace brenvik
