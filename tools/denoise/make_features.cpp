// Builds the training set of the noise suppressor: mixes speech and noise with random levels and
// spectral tilts, and writes per 10 ms frame the network's 42 input features, the 22 ideal band
// gains (-1 where undefined) and the voice-activity label.
//
// denoise_features SPEECH.s16 NOISE.s16 SPEECH_BANDWIDTH_HZ FRAMES OUT.f32 SEED
// The inputs are raw 16-bit mono at 48 kHz; bands above the speech source's bandwidth get no gain
// target while the segment has speech, since the source says nothing about them.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "audio/denoise/dsp.hpp"

using namespace brenvik::denoise;

namespace {

constexpr std::size_t SEGMENT_FRAMES = 1000;

std::vector<float> read_s16(const char* path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) {
        return {};
    }
    const auto bytes = static_cast<std::size_t>(in.tellg());
    in.seekg(0);
    std::vector<std::int16_t> samples(bytes / 2);
    in.read(reinterpret_cast<char*>(samples.data()), static_cast<std::streamsize>(bytes / 2 * 2));
    return std::vector<float>(samples.begin(), samples.end());
}

// A random second-order filter (1 + r1 z^-1 + r2 z^-2) / (1 + r3 z^-1 + r4 z^-2).
struct Tilt {
    float b[2], a[2];
    float mem[2] = {0, 0};
    explicit Tilt(std::mt19937& rng) {
        std::uniform_real_distribution<float> u(-0.375f, 0.375f);
        b[0] = u(rng);
        b[1] = u(rng);
        a[0] = u(rng);
        a[1] = u(rng);
    }
    float run(float x) {
        const float y = x + mem[0];
        mem[0] = mem[1] + (b[0] * x - a[0] * y);
        mem[1] = b[1] * x - a[1] * y;
        return y;
    }
};

struct Cursor {
    const std::vector<float>& data;
    std::size_t pos;
    float next() {
        const float v = data[pos];
        pos = (pos + 1) % data.size();
        return v;
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 7) {
        std::fprintf(stderr,
                     "usage: %s SPEECH.s16 NOISE.s16 SPEECH_BANDWIDTH_HZ FRAMES OUT.f32 SEED\n",
                     argv[0]);
        return 2;
    }
    const std::vector<float> speech = read_s16(argv[1]);
    const std::vector<float> noise = read_s16(argv[2]);
    const double bandwidth = std::atof(argv[3]);
    const std::size_t frames = std::strtoull(argv[4], nullptr, 10);
    std::FILE* out = std::fopen(argv[5], "wb");
    std::mt19937 rng(static_cast<unsigned>(std::atoi(argv[6])));
    if (speech.size() < WINDOW_SIZE || noise.size() < WINDOW_SIZE || out == nullptr) {
        std::fprintf(stderr, "cannot read the inputs or write the output\n");
        return 1;
    }

    // Bands whose peak lies above the source's bandwidth.
    std::size_t defined_bands = 0;
    while (defined_bands < NB_BANDS && BAND_EDGES[defined_bands] * 50.0 <= bandwidth) {
        ++defined_bands;
    }

    HighPass hp_speech, hp_noise, hp_mix;
    FrameAnalyzer speech_analyzer, noise_analyzer, mix_analyzer;
    FrameAnalyzer::Result mix{};
    Spectrum y, n;
    Bands ey, en;
    std::vector<float> row(NB_FEATURES + NB_BANDS + 1);
    int vad_count = 0;

    for (std::size_t done = 0; done < frames;) {
        Cursor sc{speech, std::uniform_int_distribution<std::size_t>(0, speech.size() - 1)(rng)};
        Cursor nc{noise, std::uniform_int_distribution<std::size_t>(0, noise.size() - 1)(rng)};
        Tilt speech_tilt(rng), noise_tilt(rng);
        const float speech_db =
            static_cast<float>(std::uniform_int_distribution<int>(-35, 12)(rng));
        const float noise_db =
            speech_db + static_cast<float>(std::uniform_int_distribution<int>(-30, 10)(rng));
        float speech_gain = std::pow(10.0f, speech_db / 20.0f);
        float noise_gain = std::pow(10.0f, noise_db / 20.0f);
        const int kind = std::uniform_int_distribution<int>(0, 9)(rng);
        const bool no_noise = kind == 0;
        const bool no_speech = kind == 1;
        if (no_noise) {
            noise_gain = 0.0f;
        }
        if (no_speech) {
            // The noise keeps a level of its own.
            noise_gain = std::pow(
                10.0f,
                static_cast<float>(std::uniform_int_distribution<int>(-35, 10)(rng)) / 20.0f);
            speech_gain = 0.0f;
        }
        for (std::size_t f = 0; f < SEGMENT_FRAMES && done < frames; ++f, ++done) {
            FrameBuffer s, z, x;
            double raw_energy = 0.0;
            for (std::size_t i = 0; i < FRAME_SIZE; ++i) {
                const float raw = sc.next();
                raw_energy += double(raw) * raw;
                s[i] = speech_gain * speech_tilt.run(raw);
                z[i] = noise_gain * noise_tilt.run(nc.next());
                x[i] = std::clamp(s[i] + z[i], -32768.0f, 32767.0f);
            }
            // Speech activity from the source level, with a short hangover.
            if (no_speech) {
                vad_count = 15;
            } else if (raw_energy > 1e9) {
                vad_count = 0;
            } else if (raw_energy > 1e8) {
                vad_count -= 5;
            } else if (raw_energy > 1e7) {
                vad_count += 1;
            } else {
                vad_count += 2;
            }
            vad_count = std::clamp(vad_count, 0, 15);
            const float vad = vad_count == 0 ? 1.0f : vad_count < 10 ? 0.5f : 0.0f;

            hp_speech.run(s.data(), s.data(), FRAME_SIZE);
            hp_noise.run(z.data(), z.data(), FRAME_SIZE);
            hp_mix.run(x.data(), x.data(), FRAME_SIZE);
            speech_analyzer.analyse(s.data(), y, ey);
            noise_analyzer.analyse(z.data(), n, en);
            mix_analyzer.compute(x.data(), mix, false);

            float total = 0.0f;
            for (float e : mix.ex) {
                total += e;
            }
            for (std::size_t i = 0; i < NB_FEATURES; ++i) {
                row[i] = mix.features[i];
            }
            for (std::size_t b = 0; b < NB_BANDS; ++b) {
                float g = std::min(1.0f, std::sqrt((ey[b] + 1e-3f) / (mix.ex[b] + 1e-3f)));
                if (total < 0.1f || (ey[b] < 5e-2f && mix.ex[b] < 5e-2f) ||
                    (!no_speech && b >= defined_bands) || (no_noise && vad == 0.0f)) {
                    g = -1.0f;
                }
                row[NB_FEATURES + b] = g;
            }
            row[NB_FEATURES + NB_BANDS] = vad;
            std::fwrite(row.data(), sizeof(float), row.size(), out);
        }
    }
    std::fclose(out);
    return 0;
}
