#include "audio/denoise/suppressor.hpp"

#include "audio/denoise/dsp.hpp"
#include "audio/denoise/network.hpp"

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace brenvik::audio::denoise {
namespace {

using Signal = std::vector<float>;

// Runs a fresh or given state over whole frames; returns the output and the probabilities.
Signal run(Suppressor& s, const Signal& input, std::vector<float>* probabilities = nullptr) {
    Signal out(input.size());
    for (std::size_t f = 0; f * FRAME_SIZE < input.size(); ++f) {
        const float p =
            s.process(std::span<const float, FRAME_SIZE>(&input[f * FRAME_SIZE], FRAME_SIZE),
                      std::span<float, FRAME_SIZE>(&out[f * FRAME_SIZE], FRAME_SIZE));
        if (probabilities) {
            probabilities->push_back(p);
        }
    }
    return out;
}

Signal noise(std::size_t frames, float amplitude, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> dist(0.0f, amplitude);
    Signal x(frames * FRAME_SIZE);
    for (auto& v : x) {
        v = dist(rng);
    }
    return x;
}

// A model that passes everything: zero weights, and output biases that saturate the gains at 1
// (or hold them at another constant gain).
struct PassThroughModel {
    std::vector<std::vector<float>> storage;
    Model model{};

    const float* zeros(std::size_t n, float value = 0.0f) {
        storage.emplace_back(n, value);
        return storage.back().data();
    }
    DenseLayer dense(std::size_t in, std::size_t out, float bias) {
        return {in, out, zeros(in * out), zeros(out, bias)};
    }
    GruLayer gru(std::size_t in, std::size_t units) {
        return {in,
                units,
                zeros(3 * units * in),
                zeros(3 * units * units),
                zeros(3 * units),
                zeros(3 * units)};
    }
    explicit PassThroughModel(float gain_bias = 100.0f) {
        storage.reserve(32);
        model.input_dense = dense(NB_FEATURES, INPUT_DENSE_SIZE, 0.0f);
        model.vad_gru = gru(INPUT_DENSE_SIZE, VAD_GRU_SIZE);
        model.vad_output = dense(VAD_GRU_SIZE, 1, 0.0f);
        model.noise_gru = gru(INPUT_DENSE_SIZE + VAD_GRU_SIZE + NB_FEATURES, NOISE_GRU_SIZE);
        model.denoise_gru = gru(VAD_GRU_SIZE + NOISE_GRU_SIZE + NB_FEATURES, DENOISE_GRU_SIZE);
        model.denoise_output = dense(DENOISE_GRU_SIZE, NB_BANDS, gain_bias);
    }
};

// With unit gains the whole signal path (high-pass, windows, transforms, pitch filter, overlap-add)
// gives back the high-passed input exactly one frame later; so do gains just under 1, which the
// suppressor lifts to 1 so that clean speech passes untouched.
TEST(Suppressor, UnitGainsGiveTheInputOneFrameLater) {
    for (const float gain : {1.0f, 0.96f}) {
        SCOPED_TRACE(gain);
        PassThroughModel pass(gain == 1.0f ? 100.0f : std::log(gain / (1.0f - gain)));
        ASSERT_TRUE(model_shapes_match(pass.model));
        std::mt19937 rng(4);
        std::normal_distribution<float> dist(0.0f, 5000.0f);
        Signal x(40 * FRAME_SIZE);
        for (std::size_t i = 0; i < x.size(); ++i) {
            // Voiced-like: a pulse train under noise, so the pitch filter has something to find.
            x[i] = std::clamp(dist(rng) + (i % 240 == 0 ? 20000.0f : 0.0f), -32768.0f, 32767.0f);
        }
        Signal expected(x.size());
        HighPass hp;
        hp.run(x.data(), expected.data(), x.size());
        auto s = make_suppressor(pass.model);
        const Signal y = run(*s, x);
        for (std::size_t i = 0; i < FRAME_SIZE; ++i) {
            ASSERT_NEAR(y[i], 0.0f, 0.5f) << i;
        }
        for (std::size_t i = FRAME_SIZE; i < y.size(); ++i) {
            ASSERT_NEAR(y[i], expected[i - FRAME_SIZE], 0.5f) << i;
        }
    }
}

// A click in frame n comes out of the trained suppressor in frame n + 1 at the same offset.
TEST(Suppressor, DelaysByExactlyOneFrame) {
    struct Case {
        std::size_t frame, offset;
        float background;
    };
    const std::vector<Case> cases = {{3, 0, 0.0f},  {3, 479, 0.0f},   {10, 200, 0.0f},
                                     {5, 1, 30.0f}, {12, 478, 30.0f}, {20, 240, 30.0f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.frame << "/" << c.offset << "/" << c.background);
        Signal x = noise(c.frame + 4, c.background, 11);
        x[c.frame * FRAME_SIZE + c.offset] += 30000.0f;
        auto s = make_suppressor();
        Signal y = run(*s, x);
        const auto peak = std::max_element(
            y.begin(), y.end(), [](float a, float b) { return std::abs(a) < std::abs(b); });
        EXPECT_EQ(static_cast<std::size_t>(peak - y.begin()),
                  (c.frame + 1) * FRAME_SIZE + c.offset);
    }
}

TEST(Suppressor, OutputBoundedAndProbabilityInRange) {
    struct Case {
        const char* name;
        Signal input;
    };
    Signal square(60 * FRAME_SIZE);
    for (std::size_t i = 0; i < square.size(); ++i) {
        square[i] = (i / 37) % 2 ? 32767.0f : -32768.0f;
    }
    Signal full = noise(60, 20000.0f, 3);
    for (auto& v : full) {
        v = std::clamp(v, -32768.0f, 32767.0f);
    }
    Signal bursts = noise(60, 3000.0f, 5);
    for (std::size_t i = 0; i < bursts.size(); ++i) {
        if ((i / 2400) % 2) {
            bursts[i] = 0.0f;
        }
    }
    const std::vector<Case> cases = {{"square", square},
                                     {"full-scale noise", full},
                                     {"bursts and silence", bursts},
                                     {"silence", Signal(60 * FRAME_SIZE, 0.0f)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = make_suppressor();
        std::vector<float> p;
        Signal y = run(*s, c.input, &p);
        for (float v : y) {
            ASSERT_TRUE(std::isfinite(v));
            ASSERT_LE(std::abs(v), 2.0f * 32768.0f);
        }
        for (float v : p) {
            ASSERT_GE(v, 0.0f);
            ASSERT_LE(v, 1.0f);
        }
    }
    // Digital silence is not voice and comes out as silence.
    auto s = make_suppressor();
    std::vector<float> p;
    Signal y = run(*s, Signal(10 * FRAME_SIZE, 0.0f), &p);
    for (float v : p) {
        EXPECT_EQ(v, 0.0f);
    }
    for (float v : y) {
        ASSERT_EQ(v, 0.0f);
    }
}

TEST(Suppressor, KeepsStateAcrossFrames) {
    const Signal a = noise(30, 2000.0f, 21);
    const Signal b = noise(30, 2000.0f, 22);
    Signal ab = a;
    ab.insert(ab.end(), b.begin(), b.end());

    // The same input gives the same output from fresh states.
    auto s1 = make_suppressor();
    auto s2 = make_suppressor();
    EXPECT_EQ(run(*s1, ab), run(*s2, ab));

    // b after a differs from b on a fresh state: the history is kept.
    auto fresh = make_suppressor();
    const Signal b_fresh = run(*fresh, b);
    auto carried = make_suppressor();
    const Signal ab_out = run(*carried, ab);
    const Signal b_after(ab_out.begin() + static_cast<std::ptrdiff_t>(a.size()), ab_out.end());
    // Output frame 2 onwards belongs to b's own input, past the overlap with a's last frame.
    double diff = 0.0;
    for (std::size_t i = 2 * FRAME_SIZE; i < 5 * FRAME_SIZE; ++i) {
        diff += std::abs(b_after[i] - b_fresh[i]);
    }
    EXPECT_GT(diff, 1.0);
}

}  // namespace
}  // namespace brenvik::audio::denoise
