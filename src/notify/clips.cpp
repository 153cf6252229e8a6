#include "notify/clips.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <string_view>
#include <vector>

namespace brenvik::notify {

namespace {

constexpr double TWO_PI = 2 * std::numbers::pi;

class Writer {
  public:
    void tag(std::string_view four) { bytes.insert(bytes.end(), four.begin(), four.end()); }
    void u16(uint16_t v) {
        bytes.push_back(static_cast<uint8_t>(v));
        bytes.push_back(static_cast<uint8_t>(v >> 8));
    }
    void u32(uint32_t v) {
        u16(static_cast<uint16_t>(v));
        u16(static_cast<uint16_t>(v >> 16));
    }
    std::vector<uint8_t> bytes;
};

// Scales the signal so its largest magnitude becomes exactly `peak` and rounds it to 16 bits.
std::vector<int16_t> quantize(const std::vector<double>& signal, double peak) {
    double largest = 0;
    for (double x : signal) largest = std::max(largest, std::abs(x));
    std::vector<int16_t> out(signal.size());
    for (size_t i = 0; i < signal.size(); ++i)
        out[i] = static_cast<int16_t>(std::lround(signal[i] * peak / largest));
    return out;
}

// A RIFF WAVE image of 16-bit PCM; `software`, when given, goes into a LIST/INFO/ISFT chunk
// (NUL-terminated and padded to an even length, as RIFF wants).
std::vector<uint8_t> wav_image(uint16_t channels, uint32_t rate, const std::vector<int16_t>& pcm,
                               std::string_view software = {}) {
    std::string isft(software);
    if (!isft.empty()) {
        isft.push_back('\0');
        if (isft.size() % 2) isft.push_back('\0');
    }
    const uint32_t list_size = isft.empty() ? 0 : static_cast<uint32_t>(4 + 8 + isft.size());
    const uint32_t data_size = static_cast<uint32_t>(pcm.size() * 2);
    Writer w;
    w.tag("RIFF");
    w.u32(4 + (8 + 16) + (list_size ? 8 + list_size : 0) + 8 + data_size);
    w.tag("WAVE");
    w.tag("fmt ");
    w.u32(16);
    w.u16(1);
    w.u16(channels);
    w.u32(rate);
    w.u32(rate * channels * 2);
    w.u16(static_cast<uint16_t>(channels * 2));
    w.u16(16);
    if (list_size) {
        w.tag("LIST");
        w.u32(list_size);
        w.tag("INFO");
        w.tag("ISFT");
        w.u32(static_cast<uint32_t>(isft.size()));
        w.tag(isft);
    }
    w.tag("data");
    w.u32(data_size);
    for (int16_t s : pcm) w.u16(static_cast<uint16_t>(s));
    return std::move(w.bytes);
}

// A struck tone: a quick attack, an exponential decay and a short taper that ends it at zero,
// so neither end clicks.
double burst(double t, double start, double length, double freq) {
    const double u = t - start;
    if (u < 0 || u >= length) return 0;
    const double attack = std::min(1.0, u / 0.003);
    const double taper = std::min(1.0, (length - u) / 0.006);
    const double envelope = attack * taper * std::exp(-u / 0.035);
    return envelope * (std::sin(TWO_PI * freq * u) + 0.3 * std::sin(TWO_PI * 2 * freq * u));
}

std::vector<uint8_t> make_confirmation() {
    constexpr uint32_t rate = 22'050;
    constexpr size_t samples = 5'292;
    std::vector<double> signal(samples);
    for (size_t i = 0; i < samples; ++i) {
        const double t = static_cast<double>(i) / rate;
        signal[i] = burst(t, 0.0, 0.062, 880.0) + burst(t, 0.075, 0.065, 1320.0);
    }
    return wav_image(1, rate, quantize(signal, 25'599));
}

// Swells for 0.1 s, holds until 0.3 s, then decays to near silence by 0.7 s and to zero at the
// end.
double bonus_envelope(double t) {
    constexpr double end = 0.8;
    const double taper = std::min(1.0, (end - t) / 0.02);
    if (t < 0.1) return t / 0.1;
    if (t < 0.3) return 1.0;
    return taper * std::exp(-(t - 0.3) / 0.07);
}

std::vector<uint8_t> make_bonus() {
    constexpr uint32_t rate = 44'100;
    constexpr size_t frames = 35'280;
    std::vector<double> signal(frames * 2);
    for (size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        const double env = bonus_envelope(t);
        const double shimmer = 1.0 + 0.15 * std::sin(TWO_PI * 6.0 * t);
        // A major chord split over the two sides: the root and fifth left, the third and octave
        // right.
        signal[2 * i] = env * shimmer *
                        (0.6 * std::sin(TWO_PI * 784.0 * t) + 0.4 * std::sin(TWO_PI * 1175.0 * t));
        signal[2 * i + 1] =
            env * (2.0 - shimmer) *
            (0.6 * std::sin(TWO_PI * 988.0 * t) + 0.4 * std::sin(TWO_PI * 1568.0 * t));
    }
    return wav_image(2, rate, quantize(signal, 10'362), "brenvik sound");
}

// Never freed: detached sound threads may still read a clip while the process exits and runs
// its static destructors.
const std::vector<uint8_t>& confirmation_storage() {
    static const auto* clip = new std::vector<uint8_t>(make_confirmation());
    return *clip;
}

const std::vector<uint8_t>& bonus_storage() {
    static const auto* clip = new std::vector<uint8_t>(make_bonus());
    return *clip;
}

}  // namespace

const std::span<const uint8_t> CONFIRMATION_CLIP = confirmation_storage();
const std::span<const uint8_t> BONUS_CLIP = bonus_storage();

}  // namespace brenvik::notify
