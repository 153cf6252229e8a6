// Builds the training set of the noise suppressor: mixes speech and noise with random levels and
// spectral tilts, and writes per 10 ms frame the network's 42 input features, the 22 ideal band
// gains (-1 where undefined) and the voice-activity label.
//
// denoise_features SPEECH.s16 NOISE.s16 SPEECH_BANDWIDTH_HZ FRAMES OUT.f32 SEED [clean]
// The inputs are raw 16-bit mono at 48 kHz; bands above the speech source's bandwidth get no gain
// target while the segment has speech, since the source says nothing about them. With "clean"
// every segment is speech alone (the training's check of how much clean speech it takes away).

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

using namespace brenvik::audio::denoise;

namespace {

constexpr std::size_t SEGMENT_FRAMES = 1000;
// A frame is speech when it lies within this much of the loud frames of its utterance (the
// loudest frames within a second around it), so soft phonemes count as speech at any level.
constexpr double ACTIVE_BELOW_LOUD_DB = 38.0;
constexpr std::size_t LOUD_SPAN_FRAMES = 100;
// Speech stays on this many frames after its last active frame (180 ms), then is uncertain
// (not trained) for a few more, as it is for the frames just before an onset.
constexpr int HANGOVER_FRAMES = 18;
constexpr int UNCERTAIN_AFTER = 4;
constexpr int UNCERTAIN_BEFORE = 2;
// Below this frame energy (about -87 dBFS) a source is silent whatever its neighbours.
constexpr double SILENT_ENERGY = 480.0 * 4.0;

// The sources are kept as 16-bit samples: hours of them at 48 kHz.
using Samples = std::vector<std::int16_t>;

Samples read_s16(const char* path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) {
        return {};
    }
    const auto bytes = static_cast<std::size_t>(in.tellg());
    in.seekg(0);
    Samples samples(bytes / 2);
    in.read(reinterpret_cast<char*>(samples.data()), static_cast<std::streamsize>(bytes / 2 * 2));
    return samples;
}

// Voice label of every frame of the speech source: 1 speech, 0 none, 0.5 uncertain.
std::vector<float> speech_labels(const Samples& speech) {
    const std::size_t frames = speech.size() / FRAME_SIZE;
    std::vector<double> e(frames, 0.0), smooth(frames, 0.0);
    for (std::size_t f = 0; f < frames; ++f) {
        for (std::size_t i = 0; i < FRAME_SIZE; ++i) {
            const double v = speech[f * FRAME_SIZE + i];
            e[f] += v * v;
        }
    }
    for (std::size_t f = 0; f < frames; ++f) {
        smooth[f] = (e[f] + e[f == 0 ? f : f - 1] + e[f + 1 < frames ? f + 1 : f]) / 3.0;
    }
    // Sliding maximum of the smoothed energy over +-LOUD_SPAN_FRAMES.
    std::vector<double> loud(frames, 0.0);
    std::vector<std::size_t> window;  // indices with decreasing energy
    std::size_t head = 0, next = 0;
    const double ratio = std::pow(10.0, -ACTIVE_BELOW_LOUD_DB / 10.0);
    for (std::size_t f = 0; f < frames; ++f) {
        for (; next < frames && next <= f + LOUD_SPAN_FRAMES; ++next) {
            while (window.size() > head && smooth[window.back()] <= smooth[next]) {
                window.pop_back();
            }
            window.push_back(next);
        }
        while (window[head] + LOUD_SPAN_FRAMES < f) {
            ++head;
        }
        loud[f] = smooth[window[head]];
    }
    std::vector<float> label(frames, 0.0f);
    int since = 1 << 20;
    for (std::size_t f = 0; f < frames; ++f) {
        const bool active = e[f] > SILENT_ENERGY && e[f] > loud[f] * ratio;
        since = active ? 0 : since + 1;
        label[f] = since <= HANGOVER_FRAMES                     ? 1.0f
                   : since <= HANGOVER_FRAMES + UNCERTAIN_AFTER ? 0.5f
                                                                : 0.0f;
    }
    for (std::size_t f = 0; f + 1 < frames; ++f) {
        if (label[f + 1] == 1.0f && label[f] == 0.0f) {
            for (std::size_t k = 0; k < UNCERTAIN_BEFORE && k <= f; ++k) {
                label[f - k] = 0.5f;
            }
        }
    }
    return label;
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
    const Samples& data;
    std::size_t pos;
    float next() {
        const float v = data[pos];
        pos = (pos + 1) % data.size();
        return v;
    }
};

}  // namespace

int main(int argc, char** argv) {
    const bool clean_only = argc == 8 && std::string(argv[7]) == "clean";
    if (argc != 7 && !clean_only) {
        std::fprintf(
            stderr,
            "usage: %s SPEECH.s16 NOISE.s16 SPEECH_BANDWIDTH_HZ FRAMES OUT.f32 SEED [clean]\n",
            argv[0]);
        return 2;
    }
    Samples speech = read_s16(argv[1]);
    const Samples noise = read_s16(argv[2]);
    const double bandwidth = std::atof(argv[3]);
    const std::size_t frames = std::strtoull(argv[4], nullptr, 10);
    std::FILE* out = std::fopen(argv[5], "wb");
    std::mt19937 rng(static_cast<unsigned>(std::atoi(argv[6])));
    if (speech.size() < WINDOW_SIZE || noise.size() < WINDOW_SIZE || out == nullptr) {
        std::fprintf(stderr, "cannot read the inputs or write the output\n");
        return 1;
    }
    speech.resize(speech.size() / FRAME_SIZE * FRAME_SIZE);
    const std::vector<float> labels = speech_labels(speech);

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
    for (std::size_t done = 0; done < frames;) {
        // Speech starts on a frame boundary so that its frames keep their labels.
        Cursor sc{speech, FRAME_SIZE * std::uniform_int_distribution<std::size_t>(
                                           0, labels.size() - 1)(rng)};
        Cursor nc{noise, std::uniform_int_distribution<std::size_t>(0, noise.size() - 1)(rng)};
        Tilt speech_tilt(rng), noise_tilt(rng);
        const float speech_db =
            static_cast<float>(std::uniform_int_distribution<int>(-35, 12)(rng));
        // SNR from -10 to +40 dB; a quarter of the segments are clean speech and a tenth noise
        // alone, so that the network learns to leave speech alone when there is nothing to take.
        const float noise_db =
            speech_db - static_cast<float>(std::uniform_int_distribution<int>(-10, 40)(rng));
        float speech_gain = std::pow(10.0f, speech_db / 20.0f);
        float noise_gain = std::pow(10.0f, noise_db / 20.0f);
        const int kind = std::uniform_int_distribution<int>(0, 19)(rng);
        const bool no_noise = clean_only || kind < 5;
        const bool no_speech = !clean_only && (kind == 5 || kind == 6);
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
        for (std::size_t f = 0; f < SEGMENT_FRAMES && done < frames; ++f) {
            FrameBuffer s, z, x;
            const float vad = no_speech ? 0.0f : labels[sc.pos / FRAME_SIZE];
            for (std::size_t i = 0; i < FRAME_SIZE; ++i) {
                s[i] = speech_gain * speech_tilt.run(sc.next());
                z[i] = noise_gain * noise_tilt.run(nc.next());
                x[i] = std::clamp(s[i] + z[i], -32768.0f, 32767.0f);
                // What clipping takes off the mixture counts as part of the speech, so that a
                // clipped clean frame still has gains of 1: the suppressor cannot restore it.
                if (!no_speech) {
                    s[i] = x[i] - z[i];
                }
            }

            hp_speech.run(s.data(), s.data(), FRAME_SIZE);
            hp_noise.run(z.data(), z.data(), FRAME_SIZE);
            hp_mix.run(x.data(), x.data(), FRAME_SIZE);
            speech_analyzer.analyse(s.data(), y, ey);
            noise_analyzer.analyse(z.data(), n, en);
            // As in the suppressor, digital silence is not shown to the network at all: it
            // neither runs nor advances its state or its feature history there, so the frames
            // around such a gap must follow each other here as they do at run time.
            mix_analyzer.compute(x.data(), mix, true);
            if (mix.silent) {
                continue;
            }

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
            ++done;
        }
    }
    std::fclose(out);
    return 0;
}
