/*
 * Feeds stereo packets with chosen positions to MicProcessor and checks which values come out, at
 * what position and with what gain. Nearly everywhere a scripted suppressor replaces the real one,
 * so a test sets the voice probability of each call. The suppressor takes 480 mono values at a
 * time: input that doesn't fill a frame waits for the next packet, and output trails by one frame
 * at Low and by three at the higher levels. The expected positions and gate timings follow from
 * that delay.
 */
#include "audio/mic_processor.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

namespace brenvik::audio {
namespace {

constexpr std::size_t N = denoise::FRAME_SIZE;

// Gives back the previous call's input (the real suppressor's one-frame lag) and returns
// probabilities from a script, one per call; calls past the script return 0.
class ScriptedSuppressor : public denoise::Suppressor {
  public:
    ScriptedSuppressor(std::vector<float> script, std::vector<float>* inputs)
        : script_(std::move(script)), inputs_(inputs) {}

    float process(std::span<const float, N> input, std::span<float, N> output) override {
        // The old input has to go out before it is overwritten, or the lag would vanish. The first
        // call gives zeros, as previous_ starts zeroed.
        std::copy(previous_.begin(), previous_.end(), output.begin());
        std::copy(input.begin(), input.end(), previous_.begin());
        if (inputs_) {
            inputs_->insert(inputs_->end(), input.begin(), input.end());
        }
        const std::size_t call = calls_++;
        return call < script_.size() ? script_[call] : 0.0f;
    }

  private:
    std::vector<float> script_;
    std::vector<float>* inputs_;
    std::array<float, N> previous_{};
    std::size_t calls_ = 0;
};

// level must not be Off: create gives nothing for it, and EXPECT_TRUE doesn't stop the function
// before the empty result is dereferenced.
MicProcessor make(NoiseReduction level, std::vector<float> script = {},
                  std::vector<float>* inputs = nullptr) {
    auto processor = MicProcessor::create(
        level, std::make_unique<ScriptedSuppressor>(std::move(script), inputs));
    EXPECT_TRUE(processor.has_value());
    return std::move(*processor);
}

// Both channels equal to v: the suppressor sees 32768 v and the output gives back v exactly.
std::vector<float> stereo_of(const std::vector<float>& mono) {
    std::vector<float> out;
    for (float v : mono) {
        out.push_back(v);
        out.push_back(v);
    }
    return out;
}

// A distinct, exactly representable value for every frame position.
float marker(std::int64_t position) {
    // Values repeat every 997 positions, yet a shift by one, two or three frames of 480 still
    // shows. Position 12,345 gives 381 / 1024; times 32768 that is the whole number 12,192, so
    // scaling loses nothing to rounding.
    return static_cast<float>(position % 997) / 1024.0f;
}

TEST(MicProcessor, OffHasNoProcessor) {
    EXPECT_FALSE(MicProcessor::create(NoiseReduction::Off).has_value());
    EXPECT_FALSE(MicProcessor::create(NoiseReduction::Off, std::make_unique<ScriptedSuppressor>(
                                                               std::vector<float>{}, nullptr))
                     .has_value());
    for (auto level :
         {NoiseReduction::Low, NoiseReduction::Medium, NoiseReduction::High, NoiseReduction::Max}) {
        EXPECT_TRUE(MicProcessor::create(level).has_value());
    }
}

struct Packet {
    std::int64_t position;
    std::size_t frames;
    std::size_t expected_values;
    std::int64_t expected_position;  // checked only when values are expected
};

struct PositionCase {
    const char* name;
    NoiseReduction level;
    std::vector<Packet> packets;
};

TEST(MicProcessor, OutputPositions) {
    // Output starts at the packet's position minus the input still waiting. In the medium case
    // with 400 frames held, those 400, the suppressor's 480 and two queued frames come off: 1840 -
    // 880 - 960 = 0. In the last case 2,000 frames make four calls with 80 left over. The first
    // call emits nothing, so 3 * 480 frames come out from 100; 80 + 400 then complete a fifth
    // call, whose output starts at 100 + 1440 = 1540.
    const std::vector<PositionCase> cases = {
        {"low, whole frames", NoiseReduction::Low, {{0, 480, 0, 0}, {480, 480, 960, 0}}},
        {"medium, whole frames",
         NoiseReduction::Medium,
         {{0, 480, 0, 0}, {480, 480, 0, 0}, {960, 480, 0, 0}, {1440, 480, 960, 0}}},
        {"low, incomplete frame gives nothing",
         NoiseReduction::Low,
         {{0, 480, 0, 0}, {480, 400, 0, 0}, {880, 480, 960, 880 - 880}}},
        {"medium, 400 held and two frames queued",
         NoiseReduction::Medium,
         {{0, 1440, 0, 0}, {1440, 400, 0, 0}, {1840, 480, 960, 1840 - 880 - 2 * 480}}},
        {"low, one packet of several frames",
         NoiseReduction::Low,
         {{100, 2000, 2 * 1440, 100}, {2100, 400, 2 * 480, 1540}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // No script means probability 0 throughout. At Medium the gate then stays closed, but its
        // silent frames are still emitted, so counts and positions don't depend on the voice.
        MicProcessor processor = make(c.level);
        for (const auto& packet : c.packets) {
            std::vector<float> stereo(2 * packet.frames, 0.1f);
            MicOutput out = processor.process(packet.position, stereo);
            ASSERT_EQ(out.values.size(), packet.expected_values) << "packet at " << packet.position;
            if (packet.expected_values > 0) {
                EXPECT_EQ(out.position, packet.expected_position)
                    << "packet at " << packet.position;
            }
        }
    }
}

// Packets of uneven sizes: every output value lands at the position of the input it came from,
// and consecutive outputs join without gap or overlap.
TEST(MicProcessor, OutputJoinsAndKeepsPositionsAcrossUnevenPackets) {
    // The sizes add up to 9,003 frames, or 18 calls with 363 frames left over. They include
    // packets smaller than a frame, ones that end exactly on a frame boundary and ones that span
    // several.
    const std::vector<std::size_t> sizes = {1, 479, 7, 960, 333, 1000, 480, 2, 1500, 241, 4000};
    for (auto level : {NoiseReduction::Low, NoiseReduction::Medium}) {
        SCOPED_TRACE(static_cast<int>(level));
        // Always voiced, so past the first ramp the gate passes values unchanged.
        MicProcessor processor = make(level, std::vector<float>(100, 1.0f));
        const std::int64_t start = 12345;
        std::int64_t position = start;
        std::int64_t next_out = start;
        std::size_t checked = 0;
        for (std::size_t size : sizes) {
            std::vector<float> mono;
            for (std::size_t i = 0; i < size; ++i) {
                mono.push_back(marker(position + static_cast<std::int64_t>(i)));
            }
            MicOutput out = processor.process(position, stereo_of(mono));
            if (!out.values.empty()) {
                EXPECT_EQ(out.position, next_out);
                for (std::size_t i = 0; i < out.values.size() / 2; ++i) {
                    const std::int64_t at = out.position + static_cast<std::int64_t>(i);
                    ASSERT_EQ(out.values[2 * i], out.values[2 * i + 1]);
                    if (at >= start + static_cast<std::int64_t>(N)) {  // after the gate's ramp-in
                        ASSERT_EQ(out.values[2 * i], marker(at)) << "at " << at;
                        ++checked;
                    }
                }
                next_out = out.position + static_cast<std::int64_t>(out.values.size() / 2);
            }
            position += static_cast<std::int64_t>(size);
        }
        // Everything but the held-back input came out.
        const std::int64_t held = level == NoiseReduction::Low ? N : 3 * N;
        // Low emits 17 of the 18 frames, leaving 9003 - 8160 = 843 behind, within 480 + 480.
        // Medium emits 15, leaving 1,803, within 1,440 + 480. The extra N allows for the
        // unfinished frame.
        EXPECT_GE(next_out, position - held - static_cast<std::int64_t>(N));
        EXPECT_GT(checked, 6000u);
    }
}

// The channels are averaged, then scaled so that 1.0 becomes 32768: (-1 + 0) / 2 * 32768 = -16384.
// Opposite channels cancel to 0.
TEST(MicProcessor, InputScale) {
    struct Case {
        float left, right, expected;
    };
    const std::vector<Case> cases = {{0.5f, -0.5f, 0.0f},
                                     {0.25f, 0.25f, 8192.0f},
                                     {1.0f, 1.0f, 32768.0f},
                                     {-1.0f, 0.0f, -16384.0f}};
    for (const auto& c : cases) {
        std::vector<float> inputs;
        MicProcessor processor = make(NoiseReduction::Low, {}, &inputs);
        std::vector<float> stereo;
        for (std::size_t i = 0; i < N; ++i) {
            stereo.push_back(c.left);
            stereo.push_back(c.right);
        }
        processor.process(0, stereo);
        ASSERT_EQ(inputs.size(), N);
        for (float v : inputs) {
            ASSERT_EQ(v, c.expected) << c.left << ", " << c.right;
        }
    }
}

// Gain the gate applies to value i of an emitted frame that ramps from `from` to `to`, computed
// the way the ramp does it (f32 steps).
float ramp_gain(float from, float to, std::size_t i) {
    const float step = (to - from) / static_cast<float>(N);
    float g = from;
    // The step is added before use, so value 0 already has one step: from 0 to 1 the gains run
    // from 1/480 to about 1 at value 479. Adding step by step repeats the ramp's rounding, which a
    // single multiplication would not.
    for (std::size_t k = 0; k <= i; ++k) {
        g += step;
    }
    return g;
}

struct GateCase {
    const char* name;
    NoiseReduction level;
    std::vector<float> script;         // probability per suppressor call
    std::vector<float> frame_targets;  // gate target per emitted frame; missing ones are 0
};

TEST(MicProcessor, VoiceGate) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    auto script_with = [](std::vector<std::pair<std::size_t, float>> voiced, float rest) {
        std::vector<float> s(60, rest);
        for (auto [call, p] : voiced) {
            s[call] = p;
        }
        return s;
    };
    // Call c emits the frame of input frame c - 3; a voiced call c opens the gate on that frame
    // and keeps it open for 22 more, the 23rd after the voiced call ramps down.
    auto open_span = [](std::size_t first, std::size_t last) {
        std::vector<float> t(last + 1, 0.0f);
        for (std::size_t f = first; f <= last; ++f) {
            t[f] = 1.0f;
        }
        return t;
    };
    // A probability equal to the threshold counts as voiced, so the cases sit at and below 0.5,
    // 0.8 and 0.95. A NaN fails every ordering comparison and never opens the gate. A second
    // voiced call restarts the hold: call 20 emits frame 17 and extends the opening to 17 + 22 =
    // 39.
    const std::vector<GateCase> cases = {
        {"never voiced", NoiseReduction::Medium, script_with({}, 0.49f), {}},
        {"medium at threshold", NoiseReduction::Medium, script_with({{5, 0.5f}}, 0.49f),
         open_span(2, 24)},
        {"high at threshold", NoiseReduction::High, script_with({{5, 0.8f}}, 0.79f),
         open_span(2, 24)},
        {"high below threshold", NoiseReduction::High, script_with({{5, 0.79f}}, 0.0f), {}},
        {"max at threshold", NoiseReduction::Max, script_with({{5, 0.95f}}, 0.9f),
         open_span(2, 24)},
        {"not a number never voiced", NoiseReduction::Medium, script_with({{5, nan}}, nan), {}},
        {"voiced again while open", NoiseReduction::Medium,
         script_with({{5, 1.0f}, {20, 1.0f}}, 0.0f), open_span(2, 39)},
        {"voiced again after closing", NoiseReduction::Medium,
         script_with({{5, 1.0f}, {40, 1.0f}}, 0.0f),
         [&] {
             auto t = open_span(2, 24);
             t.resize(37, 0.0f);
             t.resize(60, 1.0f);
             return t;
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MicProcessor processor = make(c.level, c.script);
        const std::size_t calls = 56;
        std::vector<float> stereo(2 * N * calls, 0.5f);
        MicOutput out = processor.process(0, stereo);
        ASSERT_EQ(out.position, 0);
        ASSERT_EQ(out.values.size(), 2 * N * (calls - 3));
        auto target = [&](std::size_t f) {
            return f < c.frame_targets.size() ? c.frame_targets[f] : 0.0f;
        };
        // The gain moves over a whole frame, and the frame whose target differs from the one
        // before is the ramp itself: with open_span(2, 24), frame 2 rises and frame 25 falls.
        for (std::size_t f = 0; f < calls - 3; ++f) {
            const float from = f == 0 ? 0.0f : target(f - 1);
            const float to = target(f);
            for (std::size_t i = 0; i < N; ++i) {
                const float expected = 0.5f * (from == to ? to : ramp_gain(from, to, i));
                ASSERT_NEAR(out.values[2 * (f * N + i)], expected, 1e-6f)
                    << "frame " << f << " value " << i;
            }
        }
    }
}

// Equality rather than a tolerance: closed must mean silence, not a tiny residue. 0.5 is under
// Max's threshold of 0.95.
TEST(MicProcessor, ClosedGateGivesExactZeros) {
    MicProcessor processor = make(NoiseReduction::Max, std::vector<float>(40, 0.5f));
    std::vector<float> stereo(2 * N * 40, 0.7f);
    MicOutput out = processor.process(0, stereo);
    ASSERT_FALSE(out.values.empty());
    for (float v : out.values) {
        ASSERT_EQ(v, 0.0f);
    }
}

}  // namespace
}  // namespace brenvik::audio
