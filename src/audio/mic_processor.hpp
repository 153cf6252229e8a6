#pragma once
// Microphone clean-up before the timeline: noise suppression and, at the higher levels, a voice
// gate with look-ahead, hold time and a linear gain ramp.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "audio/denoise/suppressor.hpp"
#include "config/config.hpp"

namespace brenvik::audio {

struct MicOutput {
    // Frame position of the first output frame; meaningful only when values is not empty.
    std::int64_t position = 0;
    // Interleaved stereo, the mono result written to both channels.
    std::span<const float> values;
};

class MicProcessor {
  public:
    // None for off.
    static std::optional<MicProcessor> create(NoiseReduction level);
    // The same with a given suppressor state (unit tests use a scripted one).
    static std::optional<MicProcessor> create(NoiseReduction level,
                                              std::unique_ptr<denoise::Suppressor> denoiser);

    // position: frame position of the packet's first frame; stereo: 2n interleaved values.
    // The returned values stay valid until the next call.
    MicOutput process(std::int64_t position, std::span<const float> stereo);

  private:
    static constexpr std::size_t N = denoise::FRAME_SIZE;
    static constexpr std::size_t QUEUE_ROOM = 3;
    static constexpr std::uint64_t HOLD_FRAMES = 23;
    using Frame = std::array<float, N>;

    MicProcessor(std::unique_ptr<denoise::Suppressor> denoiser, bool gate, float threshold);

    void emit(const Frame& frame);
    void ramp(Frame& frame);

    std::vector<float> frame_;  // input being filled, capacity N
    std::size_t frame_count_ = 0;
    std::unique_ptr<Frame> scratch_;
    std::vector<float> output_;
    // Gate look-ahead: a ring with room for 3 frames, allocated once.
    std::unique_ptr<std::array<Frame, QUEUE_ROOM>> queue_;
    std::size_t queue_head_ = 0;
    std::size_t queue_count_ = 0;
    std::uint64_t hold_ = 0;
    float threshold_ = 0.0f;
    float gate_gain_ = 0.0f;
    std::unique_ptr<denoise::Suppressor> denoiser_;
    bool primed_ = false;
};

}  // namespace brenvik::audio
