// `--sound`: the confirmation and bonus clips, played on the test sound server and recorded from
// the null sink's monitor.

#include <gtest/gtest.h>
#include <pulse/error.h>
#include <pulse/simple.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace brenvik {
namespace {

using testing_support::program_path;
using testing_support::run_process;
using testing_support::TempDir;

constexpr uint32_t RATE = 44'100;

struct SimpleFree {
    void operator()(pa_simple* s) const { pa_simple_free(s); }
};

// Records the test sink's monitor (stereo, 44.1 kHz) from construction until `stop`.
class MonitorRecording {
  public:
    MonitorRecording() {
        const char* sink = std::getenv("BRENVIK_TEST_SINK");
        if (!sink || !std::getenv("PULSE_SERVER")) {
            ADD_FAILURE() << "the test sound server is not running (scripts/test.sh starts it)";
            return;
        }
        const std::string monitor = std::string(sink) + ".monitor";
        const pa_sample_spec sample_format{PA_SAMPLE_S16LE, RATE, 2};
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<uint32_t>(-1);
        attr.fragsize = RATE / 100 * 4;  // 10 ms
        int error = 0;
        // Returns once the stream records, so nothing played afterwards is missed.
        stream_.reset(pa_simple_new(nullptr, "brenvik-test", PA_STREAM_RECORD, monitor.c_str(),
                                    "monitor", &sample_format, nullptr, &attr, &error));
        if (!stream_) {
            ADD_FAILURE() << "cannot record the monitor: " << pa_strerror(error);
            return;
        }
        reader_ = std::thread([this] {
            std::vector<int16_t> chunk(RATE / 100 * 2);
            int err = 0;
            while (!stop_.load()) {
                if (pa_simple_read(stream_.get(), chunk.data(), chunk.size() * 2, &err) < 0) break;
                samples_.insert(samples_.end(), chunk.begin(), chunk.end());
            }
        });
    }
    ~MonitorRecording() { stop(); }

    const std::vector<int16_t>& stop() {
        stop_ = true;
        if (reader_.joinable()) reader_.join();
        return samples_;
    }

  private:
    std::unique_ptr<pa_simple, SimpleFree> stream_;
    std::atomic<bool> stop_{false};
    std::thread reader_;
    std::vector<int16_t> samples_;
};

struct Segment {
    size_t first, last;  // frames
    int peak;
};

// Runs of sound separated by at least `gap` silent frames.
std::vector<Segment> sounding_segments(const std::vector<int16_t>& s, size_t gap) {
    std::vector<Segment> segments;
    for (size_t frame = 0; frame < s.size() / 2; ++frame) {
        const int level = std::max(std::abs(int{s[2 * frame]}), std::abs(int{s[2 * frame + 1]}));
        if (level == 0) continue;
        if (segments.empty() || frame - segments.back().last > gap)
            segments.push_back({frame, frame, 0});
        segments.back().last = frame;
        segments.back().peak = std::max(segments.back().peak, level);
    }
    return segments;
}

double seconds(size_t frames) {
    return static_cast<double>(frames) / RATE;
}

TEST(SoundMode, BonusPlaysBothClipsAtVolumeFifteen) {
    TempDir home;
    MonitorRecording recording;
    auto r = run_process({program_path(), "--sound", "bonus"}, {{"XDG_CONFIG_HOME", home.str()}},
                         home.str());
    const auto& samples = recording.stop();
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(std::filesystem::exists(home.file("brenvik/config.toml")))
        << "the mode reads no configuration";

    // The bursts of the confirmation clip are close together; the clips are at least the
    // confirmation clip's trailing silence apart.
    const auto segments = sounding_segments(samples, RATE / 20);
    ASSERT_EQ(segments.size(), 2u) << "recorded " << seconds(samples.size() / 2) << " s";
    const Segment& confirmation = segments[0];
    const Segment& bonus = segments[1];
    EXPECT_NEAR(seconds(confirmation.last - confirmation.first), 0.14, 0.02);
    EXPECT_GE(seconds(bonus.first - confirmation.first), 0.235);
    EXPECT_LT(seconds(bonus.first - confirmation.first), 0.6);
    EXPECT_NEAR(seconds(bonus.last - bonus.first), 0.78, 0.04);
    // 15 % of the clips' own peaks (25,599 and 10,362); resampling the confirmation clip from
    // 22,050 Hz may overshoot a little.
    EXPECT_NEAR(confirmation.peak, 3'839, 200);
    EXPECT_NEAR(bonus.peak, 1'554, 20);
}

TEST(SoundMode, WithoutASoundServerItStillEndsWell) {
    auto r = run_process({program_path(), "--sound"},
                         {{"PULSE_SERVER", "unix:/nonexistent/brenvik-no-server"}});
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace brenvik
