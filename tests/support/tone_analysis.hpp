#pragma once
// Known tones: making them, and finding where one begins in captured sound and how strong it is.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <optional>
#include <vector>

namespace brenvik::testing_support {

// `frames` stereo frames at 48 kHz of a sine, both channels alike.
inline std::vector<float> sine_frames(double hz, float amplitude, size_t frames) {
    std::vector<float> tone(2 * frames);
    for (size_t i = 0; i < frames; ++i) {
        const auto v = static_cast<float>(
            amplitude * std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / 48'000.0));
        tone[2 * i] = tone[2 * i + 1] = v;
    }
    return tone;
}

// Where a tone of `hz` begins in a left channel: the first sample above `threshold` that starts
// 10 ms holding at least half of `amplitude` at that frequency, so a stray click does not count.
inline std::optional<size_t> tone_onset(const std::vector<float>& left, double hz, float amplitude,
                                        float threshold = 0.02f) {
    for (size_t i = 0; i + 480 < left.size(); ++i) {
        if (std::fabs(left[i]) <= threshold) continue;
        double re = 0, im = 0;
        for (size_t k = 0; k < 480; ++k) {
            const double w = 2 * std::numbers::pi * hz * static_cast<double>(k) / 48'000.0;
            re += left[i + k] * std::cos(w);
            im += left[i + k] * std::sin(w);
        }
        if (2 * std::sqrt(re * re + im * im) / 480.0 >= amplitude / 2) return i;
    }
    return std::nullopt;
}

inline std::vector<float> left_of(const std::vector<float>& interleaved) {
    std::vector<float> left(interleaved.size() / 2);
    for (size_t i = 0; i < left.size(); ++i) left[i] = interleaved[2 * i];
    return left;
}

}  // namespace brenvik::testing_support

namespace brenvik::testing_support {

// The strongest 50 ms of a tone of `hz` among the frames [from, from + span) of a left channel.
// A player that the machine starves can leave short gaps in the tone; the level is judged where
// the tone is whole.
inline double best_tone_amplitude(const std::vector<float>& left, size_t from, size_t span,
                                  double hz) {
    double best = 0;
    for (size_t at = from; at + 2'400 <= from + span && at + 2'400 <= left.size(); at += 480) {
        double re = 0, im = 0;
        for (size_t k = 0; k < 2'400; ++k) {
            const double w = 2 * std::numbers::pi * hz * static_cast<double>(k) / 48'000.0;
            re += left[at + k] * std::cos(w);
            im += left[at + k] * std::sin(w);
        }
        best = std::max(best, 2 * std::sqrt(re * re + im * im) / 2'400.0);
    }
    return best;
}

}  // namespace brenvik::testing_support

namespace brenvik::testing_support {

struct HeardTone {
    int64_t late_frames;  // how long after it was played it begins
    double level;         // its amplitude where it is whole
    double other_level;   // the amplitude of the other tone over the same span
};

// A tone of `hz` found in a source's interleaved samples, whose first frame lies at `start`, set
// against the position where it was `played`; another tone of `other_hz` must not be in it.
inline std::optional<HeardTone> hear_tone(const std::vector<float>& interleaved, int64_t start,
                                          int64_t played, double hz, float amplitude,
                                          double other_hz) {
    const auto left = left_of(interleaved);
    const auto first = tone_onset(left, hz, amplitude);
    if (!first) return std::nullopt;
    return HeardTone{start + static_cast<int64_t>(*first) - played,
                     best_tone_amplitude(left, *first, 14'400, hz),
                     best_tone_amplitude(left, *first, 14'400, other_hz)};
}

}  // namespace brenvik::testing_support
