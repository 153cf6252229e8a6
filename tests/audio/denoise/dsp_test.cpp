/*
 * Checks the signal steps of the noise suppressor against results that are known or computed in a
 * plainer way. The fast transform is held against a direct sum, analysis plus synthesis against
 * its own delayed input, the paired analysis against two single ones, the band functions against
 * flat input and the pitch search against pulse trains of known period. Random input comes from
 * fixed seeds, so a failure repeats. The analyzer and the synthesizer carry state between frames
 * and need them in order.
 */
#include "audio/denoise/dsp.hpp"

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace brenvik::audio::denoise {
namespace {

TEST(DenoiseFft, MatchesDirectTransform) {
    for (std::size_t n : {960u, 480u, 60u, 8u}) {
        SCOPED_TRACE(n);
        std::mt19937 rng(n);
        std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
        std::vector<Complex> in(n), out(n);
        for (auto& v : in) {
            v = Complex(dist(rng), dist(rng));
        }
        Fft(n).forward(in.data(), out.data());
        for (std::size_t k = 0; k < n; ++k) {
            std::complex<double> sum = 0;
            for (std::size_t t = 0; t < n; ++t) {
                // The product is reduced modulo n while still an integer, which keeps the angle
                // within one turn and the reference exact: for n = 960 and k = t = 959, 919,681
                // steps become 1.
                const double phase = -2.0 * std::numbers::pi * double(k * t % n) / double(n);
                sum += std::complex<double>(in[t]) * std::polar(1.0, phase);
            }
            ASSERT_NEAR(out[k].real(), sum.real(), 1e-3) << k;
            ASSERT_NEAR(out[k].imag(), sum.imag(), 1e-3) << k;
        }
    }
}

// Analysis followed by synthesis without any change gives the input back one frame later.
TEST(DenoiseDsp, AnalysisAndSynthesisReconstructWithOneFrameDelay) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> dist(-30000.0f, 30000.0f);
    std::vector<float> input(20 * FRAME_SIZE);
    for (auto& v : input) {
        v = dist(rng);
    }
    FrameAnalyzer analyzer;
    Synthesizer synthesizer;
    Spectrum x;
    Bands ex;
    std::vector<float> output(input.size());
    for (std::size_t f = 0; f < 20; ++f) {
        analyzer.analyse(&input[f * FRAME_SIZE], x, ex);
        synthesizer.run(x, &output[f * FRAME_SIZE]);
    }
    // The first output frame stands for the frame before the input began, which counts as silence.
    for (std::size_t i = 0; i < FRAME_SIZE; ++i) {
        ASSERT_NEAR(output[i], 0.0f, 0.05f);
    }
    for (std::size_t i = FRAME_SIZE; i < output.size(); ++i) {
        ASSERT_NEAR(output[i], input[i - FRAME_SIZE], 0.05f) << i;
    }
}

TEST(DenoiseDsp, PairedAnalysisMatchesSeparateOnes) {
    std::mt19937 rng(9);
    std::uniform_real_distribution<float> dist(-30000.0f, 30000.0f);
    std::vector<float> a(WINDOW_SIZE), b(WINDOW_SIZE);
    for (std::size_t i = 0; i < WINDOW_SIZE; ++i) {
        a[i] = dist(rng);
        b[i] = dist(rng);
    }
    FftScratch scratch;
    Spectrum sa, sb, pa, pb;
    transforms().analyse(a.data(), sa, scratch);
    transforms().analyse(b.data(), sb, scratch);
    // The two inputs are independent noise, so any part of one spectrum that leaks into the other
    // shows up as a difference.
    transforms().analyse_pair(a.data(), b.data(), pa, pb, scratch);
    for (std::size_t k = 0; k < FREQ_SIZE; ++k) {
        ASSERT_NEAR(std::abs(pa[k] - sa[k]), 0.0f, 0.05f) << k;
        ASSERT_NEAR(std::abs(pb[k] - sb[k]), 0.0f, 0.05f) << k;
    }
}

TEST(DenoiseDsp, BandsCoverBinsWithUnitWeight) {
    Bands ones;
    ones.fill(1.0f);
    std::array<float, FREQ_SIZE> bins{};
    // With 1 in all bands, a bin gives 1 only if its band weights add up to 1, including the bins
    // at both ends.
    interpolate_bands(ones, bins);
    for (float v : bins) {
        ASSERT_FLOAT_EQ(v, 1.0f);
    }
    // A flat unit spectrum: each inner band sums its two half-triangles, the outer ones are
    // doubled; an inner band's energy is half the bins between its neighbours' peaks.
    Spectrum flat;
    flat.fill(Complex(1.0f, 0.0f));
    Bands e;
    band_energy(flat, e);
    for (std::size_t b = 1; b + 1 < NB_BANDS; ++b) {
        EXPECT_NEAR(e[b], 0.5f * float(BAND_EDGES[b + 1] - BAND_EDGES[b - 1]), 1e-3f) << b;
    }
    // Band 0 has only its upper half, counted twice: 2 (1 + 3/4 + 1/2 + 1/4).
    EXPECT_NEAR(e[0], 5.0f, 1e-3f);
}

TEST(DenoisePitch, FindsThePeriodOfAPulseTrain) {
    for (int period : {100, 160, 250, 400, 700}) {
        SCOPED_TRACE(period);
        std::vector<float> x(PITCH_BUF_SIZE);
        std::mt19937 rng(period);
        std::normal_distribution<float> noise(0.0f, 50.0f);
        for (int i = 0; i < PITCH_BUF_SIZE; ++i) {
            x[i] = (i % period == 0 ? 10000.0f : 0.0f) + noise(rng);
        }
        std::vector<float> lp(PITCH_BUF_SIZE / 2);
        pitch_downsample(x.data(), lp.data());
        // The search result counts down from the longest period: for a period of 250 it has to be
        // PITCH_MAX_PERIOD - 250.
        int t = PITCH_MAX_PERIOD - pitch_search(lp.data());
        const float gain = remove_doubling(lp.data(), t, 0, 0.0f);
        // Pulses 100 samples apart also line up at lags of 200 or 300, so a multiple of the period
        // must not pass as the answer.
        EXPECT_NEAR(t, period, 2);
        EXPECT_GT(gain, 0.5f);
        EXPECT_LE(gain, 1.0f);
    }
}

}  // namespace
}  // namespace brenvik::audio::denoise
