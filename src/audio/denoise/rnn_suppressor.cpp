#include "audio/denoise/dsp.hpp"
#include "audio/denoise/network.hpp"
#include "audio/denoise/suppressor.hpp"

#include <algorithm>

namespace brenvik::audio::denoise {

namespace {

// How far a band's gain may fall per frame (4.4 dB per 10 ms), so that suppressed noise decays
// like a short reverberation instead of being cut dry.
constexpr float GAIN_DECAY = 0.6f;

// The network's gains on clean speech scatter a little below 1, which takes level and detail off
// the speech while removing hardly any noise. Gains from GAIN_FULL up therefore pass the band
// unchanged, and those between GAIN_KNEE and GAIN_FULL are stretched up to meet them; below the
// knee, where noise dominates the band, the gains stay as the network gives them.
constexpr float GAIN_KNEE = 0.5f;
constexpr float GAIN_FULL = 0.95f;

float lift_gain(float g) {
    if (g <= GAIN_KNEE) {
        return g;
    }
    return std::min(1.0f,
                    GAIN_KNEE + (g - GAIN_KNEE) * (1.0f - GAIN_KNEE) / (GAIN_FULL - GAIN_KNEE));
}

class RnnSuppressor final : public Suppressor {
  public:
    explicit RnnSuppressor(const Model& model) : network_(model) {}

    float process(std::span<const float, FRAME_SIZE> input,
                  std::span<float, FRAME_SIZE> output) override {
        high_pass_.run(input.data(), filtered_.data(), FRAME_SIZE);
        analyzer_.compute(filtered_.data(), frame_, true);
        float vad = 0.0f;
        // Digital silence passes unchanged and leaves the network's state alone.
        if (!frame_.silent) {
            Bands gains;
            network_.run(frame_.features, gains, vad);
            for (float& g : gains) {
                g = lift_gain(g);
            }
            pitch_filter(frame_.x, frame_.p, frame_.ex, frame_.ep, frame_.exp, gains);
            for (std::size_t b = 0; b < NB_BANDS; ++b) {
                gains[b] = std::max(gains[b], GAIN_DECAY * last_gains_[b]);
            }
            last_gains_ = gains;
            interpolate_bands(gains, bin_gains_);
            for (std::size_t k = 0; k < FREQ_SIZE; ++k) {
                frame_.x[k] *= bin_gains_[k];
            }
        }
        synthesizer_.run(frame_.x, output.data());
        return std::clamp(vad, 0.0f, 1.0f);
    }

  private:
    HighPass high_pass_;
    FrameAnalyzer analyzer_;
    Network network_;
    Synthesizer synthesizer_;
    FrameAnalyzer::Result frame_{};
    FrameBuffer filtered_{};
    Bands last_gains_{};
    std::array<float, FREQ_SIZE> bin_gains_{};
};

}  // namespace

std::unique_ptr<Suppressor> make_suppressor(const Model& model) {
    return std::make_unique<RnnSuppressor>(model);
}

std::unique_ptr<Suppressor> make_suppressor() {
    return make_suppressor(MODEL);
}

}  // namespace brenvik::audio::denoise
